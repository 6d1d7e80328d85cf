// String literals: the escaping that every frame and every saved file uses.
#include <algorithm>
#include <string>
#include <string_view>

#include <kivext/json/writer.hpp>
#include "string_escape.hpp"
#include "utf8.hpp"

namespace kivext::json {
namespace {

// A text is escaped a chunk of at most this many bytes at a time, the string grown by the
// chunk's worst case first, so that a long text never needs room for its own worst case.
constexpr std::size_t kChunkBytes = 4096;

// A text this short is escaped on the stack and appended, quotes and all, in one append: most
// texts are short, and growing the string for a worst case and cutting it back costs more.
constexpr std::size_t kShortBytes = 128;

}  // namespace

// The string is grown by the worst case of a chunk, written through a pointer and cut back
// to what was written. The room made first lets a plain text of any length pass without
// growing the string for a worst case it does not have. A chunk never ends before a
// continuation byte that could finish a sequence (at most three back: no sequence is longer).
void AppendString(std::string& out, std::string_view s) {
  if (s.size() <= kShortBytes) {
    char buf[2 + detail::kMaxEscapedPerByte * kShortBytes];
    buf[0] = '"';
    char* end = detail::EscapeTo(buf + 1, s);
    *end++ = '"';
    out.append(buf, static_cast<std::size_t>(end - buf));
    return;
  }
  detail::ReserveMore(
      out, s.size() + 2 + (detail::kMaxEscapedPerByte - 1) * std::min(s.size(), kChunkBytes));
  out.push_back('"');
  while (!s.empty()) {
    std::size_t take = std::min(s.size(), kChunkBytes);
    for (int back = 0;
         back < 3 && take < s.size() && (static_cast<unsigned char>(s[take]) & 0xC0) == 0x80;
         ++back)
      --take;
    const std::size_t old = out.size();
    out.resize(old + detail::kMaxEscapedPerByte * take);
    char* const written = detail::EscapeTo(out.data() + old, s.substr(0, take));
    out.resize(static_cast<std::size_t>(written - out.data()));
    s.remove_prefix(take);
  }
  out.push_back('"');
}

}  // namespace kivext::json
