// Turns the bytes a terminal sends in raw mode into keys.
//
// A bracketed paste (see paste_decoder.hpp) becomes one kPaste key holding the pasted text.
// An Esc byte also starts the escape sequences of arrow and other special keys, so a lone Esc
// at the end of the bytes read so far is held: the caller waits a short while and calls
// Flush when nothing followed, which makes it the Esc key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "paste_decoder.hpp"

namespace kivext_host {

enum class KeyKind {
  kRune,  // a printable character; its UTF-8 bytes in text
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kDelete,
  kPageUp,
  kPageDown,
  kF1,
  kEnter,
  kBackspace,
  kTab,
  kEsc,
  kCtrlC,
  kCtrlL,
  kCtrlX,
  kCtrlP,
  kCtrlA,
  kCtrlE,
  kCtrlK,
  kCtrlU,
  kCtrlW,
  kPaste,    // a bracketed paste; its text made one line (CleanPastedText)
  kUnknown,  // a sequence or control byte the host gives no meaning
};

struct Key {
  KeyKind kind = KeyKind::kUnknown;
  std::string text;

  bool operator==(const Key&) const = default;
};

class KeyDecoder {
 public:
  // Decodes bytes, together with any held back from before, and returns the keys they finish.
  // Text pasted without the paste markers (a terminal that does not bracket pastes) gives
  // one rune per character, like typing.
  std::vector<Key> Feed(std::string_view bytes);

  // Returns whether bytes are held (a lone Esc, a cut-off sequence or character, or a paste
  // whose end marker has not come yet).
  bool HasPending() const noexcept { return !pending_.empty() || inPaste_; }
  // Returns whether a paste is being collected.
  bool InPaste() const noexcept { return inPaste_; }
  // Returns whether the last paste that ended lost bytes past kMaxPasteBytes.
  bool LastPasteCut() const noexcept { return lastPasteCut_; }

  // Ends the wait for more bytes: a held lone Esc is the Esc key, a cut-off escape sequence
  // is dropped, a cut-off character becomes U+FFFD, and a paste whose end marker never came
  // ends with the text received.
  std::vector<Key> Flush();

 private:
  // Decodes one key from the front of pending_; returns the bytes used, 0 when more are needed.
  std::size_t decodeOne(std::vector<Key>& out);

  void endPaste(std::vector<Key>& out);

  std::string pending_;
  PasteDecoder paste_;
  bool inPaste_ = false;
  bool lastPasteCut_ = false;
  bool afterCarriageReturn_ = false;  // a line feed right after a carriage return is one Enter
};

}  // namespace kivext_host
