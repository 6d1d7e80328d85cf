/*
 * Buffers terminal bytes in pending_ and takes keys off its front. Feed appends the new bytes and
 * loops: decodeOne handles ordinary input, and paste_ handles the bytes after a paste's start
 * marker. A step that uses no bytes means the front is incomplete, so it stays for the next Feed
 * or for Flush to settle. decodeOne turns paste mode on, and endPaste turns it off.
 */
#include "key_decoder.hpp"

#include "text_width.hpp"

namespace kivext_host {
namespace {

constexpr char kEscByte = '\x1b';

// A letter final picks the key alone and params is ignored; '~' needs the number, so 3~ is Delete
// and 15~ is kUnknown.
KeyKind csiKey(std::string_view params, char final) {
  switch (final) {
    case 'A':
      return KeyKind::kUp;
    case 'B':
      return KeyKind::kDown;
    case 'C':
      return KeyKind::kRight;
    case 'D':
      return KeyKind::kLeft;
    case 'H':
      return KeyKind::kHome;
    case 'F':
      return KeyKind::kEnd;
    case 'P':
      return KeyKind::kF1;
    case '~':
      if (params == "1" || params == "7") return KeyKind::kHome;
      if (params == "4" || params == "8") return KeyKind::kEnd;
      if (params == "3") return KeyKind::kDelete;
      if (params == "5") return KeyKind::kPageUp;
      if (params == "6") return KeyKind::kPageDown;
      if (params == "11") return KeyKind::kF1;
      return KeyKind::kUnknown;
    default:
      return KeyKind::kUnknown;
  }
}

// Gives the length a lead byte promises. Bytes that cannot lead a character give 1, so decodeOne
// does not wait for more after them.
std::size_t utf8Length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

}  // namespace

std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<Key> keys;
  while (!pending_.empty()) {
    std::size_t used = 0;
    if (inPaste_) {
      const auto step = paste_.Feed(pending_);
      used = step.used;
      if (step.ended) endPaste(keys);
    } else {
      used = decodeOne(keys);
    }
    // Without this stop an incomplete sequence would keep the loop running forever.
    if (used == 0) break;
    pending_.erase(0, used);
  }
  return keys;
}

// Feed and Flush both end pastes here, so even an empty paste yields one kPaste key.
void KeyDecoder::endPaste(std::vector<Key>& out) {
  inPaste_ = false;
  lastPasteCut_ = paste_.cut();
  out.push_back({KeyKind::kPaste, paste_.Take()});
}

std::vector<Key> KeyDecoder::Flush() {
  std::vector<Key> keys;
  if (inPaste_) {
    // The held tail could not grow into the end marker after all: it is pasted text too.
    paste_.Feed(pending_ + std::string(kPasteEnd));
    pending_.clear();
    endPaste(keys);
    return keys;
  }
  // Just one Esc byte counts as the key; a longer tail starting with Esc gives nothing. Any other
  // held tail is a cut-off character and gives one replacement, however many of its bytes came.
  if (pending_ == std::string(1, kEscByte)) {
    keys.push_back({KeyKind::kEsc, {}});
  } else if (!pending_.empty() && pending_[0] != kEscByte) {
    std::string text;
    AppendUtf8(text, kReplacementChar);
    keys.push_back({KeyKind::kRune, text});
  }
  pending_.clear();
  return keys;
}

std::size_t KeyDecoder::decodeOne(std::vector<Key>& out) {
  const std::string_view in = pending_;
  const auto b = static_cast<unsigned char>(in[0]);
  // The flag covers just the next byte. Being a member, it also joins a CR and LF that arrive in
  // separate reads.
  const bool afterCR = afterCarriageReturn_;
  afterCarriageReturn_ = false;

  if (b == kEscByte) {
    if (in.size() < 2) return 0;
    // Must come before the general CSI case, which would take the second '[' as the final byte and
    // leave the letter to be decoded as typed text.
    if (in.size() >= 3 && in[1] == '[' && in[2] == '[') {
      // The Linux console's F1 to F5: Esc [ [ A to Esc [ [ E.
      if (in.size() < 4) return 0;
      out.push_back({in[3] == 'A' ? KeyKind::kF1 : KeyKind::kUnknown, {}});
      return 4;
    }
    if (in[1] == '[') {
      // CSI: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one final byte.
      std::size_t i = 2;
      while (i < in.size() && static_cast<unsigned char>(in[i]) >= 0x20 &&
             static_cast<unsigned char>(in[i]) <= 0x3F) {
        ++i;
      }
      if (i >= in.size()) return 0;
      const std::string_view params = in.substr(2, i - 2);
      // Tested on the full params, before modifiers are cut off. The bytes after the marker then
      // go to paste_ in Feed's loop.
      if (params == "200" && in[i] == '~') {
        inPaste_ = true;
        return i + 1;
      }
      // Modifiers ("1;5A" for Ctrl-Up) do not change what the key means here.
      const std::string_view base = params.substr(0, params.find(';'));
      // For Esc [ 3 ; 5 ~ base is "3", so Ctrl-Delete gives kDelete.
      out.push_back({csiKey(base, in[i]), {}});
      return i + 1;
    }
    if (in[1] == 'O') {
      if (in.size() < 3) return 0;
      out.push_back({csiKey({}, in[2]), {}});
      return 3;
    }
    // Esc followed by anything else: the Esc key, and the rest is decoded on its own.
    out.push_back({KeyKind::kEsc, {}});
    // Using one byte leaves the next for Feed's loop: of two Escs, the first is a key at once and
    // the second is held.
    return 1;
  }

  if (b >= 0x80) {
    const std::size_t len = utf8Length(b);
    if (in.size() < len) {
      // Hold a cut-off character, unless the bytes so far already cannot start one.
      bool plausible = true;
      // E6 97 passes and waits for its third byte; E6 41 fails, as 41 is no continuation byte, and
      // is decoded now.
      for (std::size_t i = 1; i < in.size(); ++i) {
        plausible = plausible && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80;
      }
      if (plausible) return 0;
    }
    std::size_t pos = 0;
    const char32_t c = DecodeNext(in, pos);
    std::string text;
    AppendUtf8(text, c);
    out.push_back({KeyKind::kRune, text});
    return pos;
  }

  switch (b) {
    case '\r':
      afterCarriageReturn_ = true;
      out.push_back({KeyKind::kEnter, {}});
      break;
    case '\n':
      // The line feed of a CR LF pair is used up without a key.
      if (!afterCR) out.push_back({KeyKind::kEnter, {}});
      break;
    case '\t':
      out.push_back({KeyKind::kTab, {}});
      break;
    case 0x7F:
    case 0x08:
      out.push_back({KeyKind::kBackspace, {}});
      break;
    case 0x03:
      out.push_back({KeyKind::kCtrlC, {}});
      break;
    case 0x0C:
      out.push_back({KeyKind::kCtrlL, {}});
      break;
    case 0x18:
      out.push_back({KeyKind::kCtrlX, {}});
      break;
    case 0x10:
      out.push_back({KeyKind::kCtrlP, {}});
      break;
    case 0x01:
      out.push_back({KeyKind::kCtrlA, {}});
      break;
    case 0x05:
      out.push_back({KeyKind::kCtrlE, {}});
      break;
    case 0x0B:
      out.push_back({KeyKind::kCtrlK, {}});
      break;
    case 0x15:
      out.push_back({KeyKind::kCtrlU, {}});
      break;
    case 0x17:
      out.push_back({KeyKind::kCtrlW, {}});
      break;
    default:
      if (b < 0x20) {
        out.push_back({KeyKind::kUnknown, {}});
      } else {
        out.push_back({KeyKind::kRune, std::string(1, static_cast<char>(b))});
      }
  }
  return 1;
}

}  // namespace kivext_host
