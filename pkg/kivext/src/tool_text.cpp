// A tool result whose text is escaped into its frame as the fill appends it, and written in
// pieces once it is long; a short one goes out whole like any other reply.
#include <kivext/tool_text.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <kivext/format.hpp>
#include <kivext/replies.hpp>
#include <kivext/types.hpp>

#include "abort_catch.hpp"
#include "extension_impl.hpp"
#include "extproto/extproto.hpp"
#include "extproto/records.hpp"
#include "frame_output.hpp"
#include "json/string_escape.hpp"
#include "mcp_mode.hpp"
#include "release_memory.hpp"

namespace kivext {

namespace detail {

// Where a fill's text goes. The base holds the ToolText the fill is given.
class ToolTextSink {
 public:
  ToolTextSink() = default;
  ToolTextSink(const ToolTextSink&) = delete;
  ToolTextSink& operator=(const ToolTextSink&) = delete;

  virtual void append(std::string_view piece) = 0;
  ToolText& text() noexcept { return text_; }

 protected:
  ~ToolTextSink() = default;

 private:
  ToolText text_{*this};
};

namespace {

// Text is taken this many bytes at a time and escaped into the frame, which is handed over
// in pieces of the size a pipe holds, so the host reads one while the next is made.
constexpr std::size_t kRawChunk = std::size_t{16} * 1024;
constexpr std::size_t kHandOverBytes = extproto::kPieceBytes;

constexpr bool isContinuation(unsigned char c) noexcept {
  return (c & 0xC0) == 0x80;
}

// Returns where text may be cut so that its two parts escape as the whole does: a part that
// starts with a continuation byte could finish a sequence only whole, so the cut goes before
// a lead byte among the last three bytes that the bytes after it may not complete. A
// continuation byte four or more past its lead belongs to no sequence, so cutting before it
// is safe.
std::size_t safeCut(std::string_view text) noexcept {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if (!isContinuation(c)) return c >= 0xC0 ? text.size() - back : text.size();
  }
  return text.size();
}

// The text collected whole, for WholeResult.
class WholeText final : public ToolTextSink {
 public:
  void append(std::string_view piece) override { whole.append(piece); }
  std::string whole;
};

// The frame of a result whose text comes from a fill: the frame's text block `block` is the
// one filled. Until kHandOverBytes of it are escaped nothing is written and the frame goes
// out whole as a reply; after that the write lock is held and each piece written as it
// fills, so a write failure only stops the writing (the host has gone).
class StreamedText final : public ToolTextSink {
 public:
  // mcp: the runtime's MCP mode, which answers with the response made around the text in
  // place of the frame; null under the host.
  StreamedText(FrameOutput& output, McpMode* mcp, const extproto::ToolResultFromExt& frame,
               std::size_t block)
      : output_(output),
        mcp_(mcp),
        frame_(frame),
        block_(block),
        buf_(std::make_unique_for_overwrite<char[]>(kHandOverBytes +
                                                    json::detail::kMaxEscapedPerByte * kRawChunk)) {
    raw_.reserve(kRawChunk);
  }

  void append(std::string_view piece) override {
    appended_ += piece.size();
    while (!piece.empty()) {
      const std::size_t n = std::min(piece.size(), kRawChunk - raw_.size());
      raw_.append(piece.data(), n);
      piece.remove_prefix(n);
      if (raw_.size() < kRawChunk) break;
      const std::size_t cut = safeCut(raw_);
      escape(std::string_view(raw_).substr(0, cut));
      raw_.erase(0, cut);
    }
  }

  // Ends the frame after a fill that returned.
  void finish() {
    escapeRest();
    if (lock_) {
      (void)lock_->Put(escaped(), form_);
      (void)lock_->Put(around().tail, form_);
      return;
    }
    if (appended_ == 0) {  // no text: the block's text key is left out, as for any empty text
      if (mcp_ != nullptr && mcp_->WriteToolReply(frame_, output_)) return;
      const Result<std::string> line = extproto::Encode(frame_);
      if (line.ok()) output_.WriteReply(*line);
      return;
    }
    const extproto::AroundLines& a = around();
    std::string line;
    line.reserve(a.head.size() + size_ + a.tail.size());
    line.append(a.head).append(escaped()).append(a.tail);
    output_.WriteReply(line, form_);
  }

  // Ends the frame after a fill that threw, when part of it has been written: the text so far
  // is closed and followed by a block holding message, with the error flag. Returns false
  // when nothing was written, so the caller sends a whole error result instead.
  bool abort(const std::string& message) {
    if (!lock_) return false;
    escapeRest();
    (void)lock_->Put(escaped(), form_);
    extproto::ToolResultFromExt failed = frame_;
    failed.Content->push_back(Text(message));
    failed.IsError = true;
    const std::string tail = form_ == FrameOutput::Form::kOut
                                 ? McpMode::ToolReplyTail(failed, block_)
                                 : extproto::EncodeAroundText(std::move(failed), block_).tail;
    (void)lock_->Put(tail, form_);
    return true;
  }

 private:
  std::string_view escaped() const noexcept { return {buf_.get(), size_}; }

  // Made once, when the first bytes go: the MCP response's, which answers the request, or
  // else the frame's. form_ is set with it.
  const extproto::AroundLines& around() {
    if (around_) return *around_;
    if (mcp_ != nullptr) around_ = mcp_->ToolReplyAroundText(frame_, block_);
    if (around_) {
      form_ = FrameOutput::Form::kOut;
    } else {
      around_ = extproto::EncodeAroundText(frame_, block_);
    }
    return *around_;
  }

  // Escapes raw, which ends where a cut is safe, after what is escaped already; before it
  // fewer than kHandOverBytes are, and raw is at most a chunk, so the room suffices.
  void escape(std::string_view raw) {
    char* end = json::detail::EscapeTo(buf_.get() + size_, raw);
    size_ = static_cast<std::size_t>(end - buf_.get());
    if (size_ >= kHandOverBytes) handOver();
  }

  void escapeRest() {
    escape(raw_);
    raw_.clear();
  }

  void handOver() {
    if (!lock_) {
      lock_.emplace(output_, FrameOutput::Kind::kReply);
      const std::string& head = around().head;  // sets form_
      (void)lock_->Put(head, form_);
    }
    (void)lock_->Put(escaped(), form_);
    size_ = 0;
  }

  FrameOutput& output_;
  McpMode* const mcp_;
  FrameOutput::Form form_ = FrameOutput::Form::kFrame;  // the form around_ is in
  const extproto::ToolResultFromExt& frame_;
  const std::size_t block_;
  std::optional<extproto::AroundLines> around_;
  std::string raw_;  // text not yet escaped: less than a chunk, or the end of one held back
  std::unique_ptr<char[]> buf_;  // the escaped text not yet handed over
  std::size_t size_ = 0;
  std::size_t appended_ = 0;
  std::optional<FrameOutput::PiecesLock> lock_;  // held from the first piece written on
};

}  // namespace

void ExtensionImpl::sendToolText(const extproto::ToolResultFromExt& frame,
                                 const std::function<void(ToolText&)>& fill) {
  std::size_t bytes = 0;
  {
    StreamedText sink(output, mcp.get(), frame, frame.Content->size() - 1);
    if (auto abort = catchAbort([&] { fill(sink.text()); })) {
      const std::string message = Format("panic: %v", *abort);
      if (!sink.abort(message)) respondTool(frame.ID, TextErrorResult(message));
      return;
    }
    sink.finish();
    bytes = sink.text().size();
  }
  releaseFreedMemoryAfter(bytes);
}

}  // namespace detail

void ToolText::Append(std::string_view piece) {
  size_ += piece.size();
  sink_->append(piece);
}

ToolResult StreamedTextResult(std::function<void(ToolText& text)> fill) {
  ToolResult r;
  r.TextFill = std::move(fill);
  return r;
}

ToolResult WholeResult(ToolResult r) {
  if (!r.TextFill) return r;
  const std::function<void(ToolText&)> fill = std::move(r.TextFill);
  r.TextFill = nullptr;
  detail::WholeText sink;
  if (auto abort = detail::catchAbort([&] { fill(sink.text()); })) {
    return TextErrorResult(Format("panic: %v", *abort));
  }
  r.Content.push_back(Text(std::move(sink.whole)));
  return r;
}

}  // namespace kivext
