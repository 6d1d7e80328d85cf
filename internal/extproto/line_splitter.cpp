/*
 * Cuts a byte stream into lines while holding no more of one than the bound. Feed gathers bytes in
 * partial_ until a line feed; once a line passes maxBytes_, skipped_ turns nonzero and further
 * bytes are just counted. endLine then reports the line or that count and resets both.
 */
#include "extproto/line_splitter.hpp"

#include <algorithm>
#include <utility>

namespace extproto {

LineSplitter::LineSplitter(LineFn onLine, OverlongFn onOverlong, std::size_t maxBytes,
                           std::size_t keepHead)
    : onLine_(std::move(onLine)),
      onOverlong_(std::move(onOverlong)),
      maxBytes_(maxBytes),
      keepHead_(std::min(keepHead, maxBytes)) {}

void LineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    if (skipped_ > 0) {
      skipped_ += piece.size();
    } else if (partial_.size() + piece.size() > maxBytes_) {
      skipped_ = partial_.size() + piece.size();
      if (partial_.size() < keepHead_)
        partial_.append(piece.substr(0, keepHead_ - partial_.size()));
      // Cuts a longer held part down to the head; it never pads, since keepHead_ is at most
      // maxBytes_ and the line is longer.
      partial_.resize(keepHead_);
      partial_.shrink_to_fit();
    } else {
      partial_.append(piece);
    }
    if (lf == std::string_view::npos) return;
    endLine(true);
    bytes.remove_prefix(lf + 1);
  }
}

void LineSplitter::Finish() {
  if (skipped_ > 0 || !partial_.empty()) endLine(false);
}

void LineSplitter::endLine(bool atFeed) {
  if (skipped_ > 0) {
    const std::size_t n = skipped_;
    skipped_ = 0;
    onOverlong_(n);
    // Cleared after the callback, because overlongHead reads partial_ from within it.
    partial_.clear();
    return;
  }
  std::string line = std::move(partial_);
  partial_.clear();
  onLine_(atFeed ? LineBeforeFeed(line) : std::string_view(line));
}

}  // namespace extproto
