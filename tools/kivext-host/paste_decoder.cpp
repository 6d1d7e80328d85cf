/*
 * Gathers a paste that arrives in pieces and turns it into one line of printable text. Feed is
 * called until its step says ended, and Take then returns the cleaned text and resets the decoder
 * for the next paste.
 */
#include "paste_decoder.hpp"

#include <algorithm>

#include "text_width.hpp"

namespace kivext_host {

PasteDecoder::Step PasteDecoder::Feed(std::string_view bytes) {
  Step step;
  std::size_t take = bytes.size();
  if (const std::size_t end = bytes.find(kPasteEnd); end != std::string_view::npos) {
    take = end;
    step.used = end + kPasteEnd.size();
    step.ended = true;
  } else {
    // Hold back the longest tail that could still grow into the end marker.
    for (std::size_t k = std::min(bytes.size(), kPasteEnd.size() - 1); k > 0; --k) {
      if (bytes.substr(bytes.size() - k) == kPasteEnd.substr(0, k)) {
        take = bytes.size() - k;
        break;
      }
    }
    step.used = take;
  }
  // Bytes beyond the limit are dropped but still count as used, so the end marker is still found.
  const std::size_t room = kMaxPasteBytes - std::min(raw_.size(), kMaxPasteBytes);
  if (take > room) cut_ = true;
  raw_.append(bytes.substr(0, std::min(take, room)));
  return step;
}

std::string PasteDecoder::Take() {
  // Cleaned as a whole, because a CR LF pair or a UTF-8 sequence may be split between two feeds.
  std::string text = CleanPastedText(raw_);
  raw_.clear();
  cut_ = false;
  return text;
}

std::string CleanPastedText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t pos = 0; pos < raw.size();) {
    const std::size_t start = pos;
    const char32_t c = DecodeNext(raw, pos);
    if (c == '\r' && pos < raw.size() && raw[pos] == '\n') ++pos;  // CR LF is one break
    if (c == '\r' || c == '\n' || c == '\t') {
      out += ' ';
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      continue;
    } else if (c == kReplacementChar) {
      // Written anew, not copied, since the source bytes may be malformed UTF-8.
      AppendUtf8(out, kReplacementChar);
    } else {
      out.append(raw.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace kivext_host
