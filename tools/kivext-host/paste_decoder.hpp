// The text of a bracketed paste: the terminal sends ESC [ 200 ~, the pasted bytes, and
// ESC [ 201 ~. Everything between the two markers is text, never keys, so a pasted line feed
// cannot become Enter, nor a pasted tab the focus key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivext_host {

inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

// A paste is held whole until its end marker; past this many bytes the rest is dropped, so a
// terminal that never ends a paste cannot grow the host without bound.
inline constexpr std::size_t kMaxPasteBytes = 1 << 20;

class PasteDecoder {
 public:
  struct Step {
    std::size_t used = 0;  // bytes of the input taken (the end marker included)
    bool ended = false;    // the end marker was among them
  };

  // Takes the bytes that follow the start marker. A tail that may be the start of a cut-off
  // end marker is left unused, for the caller to offer again with the bytes that follow.
  Step Feed(std::string_view bytes);

  // Returns the pasted text made fit for one line (see CleanPastedText) and starts afresh.
  std::string Take();

  // Returns whether bytes past kMaxPasteBytes were dropped from the paste being collected.
  bool cut() const noexcept { return cut_; }

 private:
  std::string raw_;
  bool cut_ = false;
};

// Returns raw as one line of text: each line break (CR LF, CR or LF) and each tab becomes one
// space, other control characters (C0, DEL, C1; Esc included) are dropped, and bytes that are
// not UTF-8 become U+FFFD.
std::string CleanPastedText(std::string_view raw);

}  // namespace kivext_host
