#include "capped_file.hpp"

#include <cstring>

namespace kivext_host {

std::string CapReachedLine(std::uint64_t maxBytes) {
  return "== the log stops here: it reached its limit of " + std::to_string(maxBytes) +
         " bytes (--log-max raises it)\n";
}

bool CappedFileBuf::Open(const std::string& path, std::uint64_t maxBytes) {
  max_ = maxBytes;
  return file_.open(path, std::ios::out | std::ios::binary | std::ios::trunc) != nullptr;
}

CappedFileBuf::~CappedFileBuf() {
  if (!stopped_ && !line_.empty()) endLine();
}

void CappedFileBuf::stop() {
  stopped_ = true;
  line_.clear();
  line_.shrink_to_fit();
  const std::string last = CapReachedLine(max_);
  const auto n = file_.sputn(last.data(), static_cast<std::streamsize>(last.size()));
  if (n > 0) written_ += static_cast<std::uint64_t>(n);
  file_.pubsync();
}

void CappedFileBuf::endLine() {
  const auto n = file_.sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
  if (n > 0) written_ += static_cast<std::uint64_t>(n);
  line_.clear();
}

std::streamsize CappedFileBuf::xsputn(const char* s, std::streamsize n) {
  const std::streamsize taken = n;
  // The last line always has its place: a line that would leave no room for it stops the log.
  const std::uint64_t reserve = CapReachedLine(max_).size();
  while (n > 0 && !stopped_) {
    const auto* lf = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(n)));
    const auto take =
        lf != nullptr ? static_cast<std::size_t>(lf - s + 1) : static_cast<std::size_t>(n);
    if (written_ + line_.size() + take + reserve > max_) {
      stop();
      break;
    }
    line_.append(s, take);
    if (lf != nullptr) endLine();
    s += take;
    n -= static_cast<std::streamsize>(take);
  }
  // What comes after the stop is taken and dropped: the writer goes on as if it was written.
  return taken;
}

CappedFileBuf::int_type CappedFileBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

int CappedFileBuf::sync() {
  return file_.pubsync();
}

}  // namespace kivext_host
