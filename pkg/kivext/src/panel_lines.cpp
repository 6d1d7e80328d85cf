// Panel lines, encoded as they are added, and the render that writes them as they come.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include <kivext/extension.hpp>
#include <kivext/format.hpp>
#include <kivext/json/writer.hpp>
#include <kivext/panel_lines.hpp>
#include "json/string_escape.hpp"

#include "send.hpp"

namespace kivext {

namespace detail {

// Takes the encoded lines of one render as they fill up, inside the output's write lock. The
// first handover writes the frame up to its lines. After a failed write nothing more is
// written.
class PanelLinesSink {
 public:
  using Put = std::function<Status(std::string_view)>;
  PanelLinesSink(const extproto::PanelRenderFromExt& frame, Put put)
      : frame_(frame), put_(std::move(put)) {}

  bool writing() const noexcept { return writing_; }

  void take(std::string_view lines) {
    if (!writing_) {
      writing_ = true;
      around_ = extproto::EncodeAroundLines(frame_);
      status_ = put_(around_.head);
    }
    if (status_) status_ = put_(lines);
  }

  // Writes the last lines and the end of the frame.
  Status finish(std::string_view lines) {
    take(lines);
    if (status_) status_ = put_(around_.tail);
    return status_;
  }

  // Ends the render with the lines still here, count of them in all: after the rest of a
  // frame already handed over, or as a whole frame when none was.
  Status end(std::string_view lines, std::size_t count) {
    if (writing_) return finish(lines);
    const Result<std::string> whole = extproto::Encode(
        extproto::PanelRenderEncodedFromExt{frame_.Type, frame_.PanelID, frame_.Title,
                                            extproto::EncodedStrings{lines, count}, frame_.Footer});
    return whole.ok() ? put_(*whole) : Status{whole.error()};
  }

 private:
  const extproto::PanelRenderFromExt& frame_;
  const Put put_;
  bool writing_ = false;
  extproto::AroundLines around_;
  Status status_;
};

}  // namespace detail

namespace {

// Lines are handed over once this many bytes of them are encoded: a piece of a pipe's size,
// so the host reads one while the next is made.
constexpr std::size_t kHandOverBytes = extproto::kPieceBytes;
// The room first made: a piece and some lines more, so that a list of short lines never
// grows it.
constexpr std::size_t kFirstRoom = kHandOverBytes + 16 * 1024;

}  // namespace

PanelLines::PanelLines(detail::PanelLinesSink& sink, std::size_t budget)
    : budget_(budget), sink_(&sink) {}

PanelLines::~PanelLines() = default;

char* PanelLines::room(std::size_t bytes) {
  // A comma, two quotes, and the worst case of the text.
  const std::size_t need = 3 + json::detail::kMaxEscapedPerByte * bytes;
  if (overBudget_ || bytes > budget_ || need > budget_ - size_) {
    overBudget_ = true;
    return nullptr;
  }
  if (capacity_ - size_ < need) {
    const std::size_t capacity = std::max({2 * capacity_, size_ + need, kFirstRoom});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(grown.get(), buf_.get(), size_);
    buf_ = std::move(grown);
    capacity_ = capacity;
  }
  char* d = buf_.get() + size_;
  if (count_ != 0) *d++ = ',';
  return d;
}

void PanelLines::lineAdded(char* end) {
  size_ = static_cast<std::size_t>(end - buf_.get());
  ++count_;
  if (size_ < kHandOverBytes) return;
  sink_->take(encoded());
  budget_ -= size_;
  size_ = 0;
}

void PanelLines::Add(std::string_view line) {
  char* d = room(line.size());
  if (d == nullptr) return;
  *d++ = '"';
  d = json::detail::EscapeTo(d, line);
  *d++ = '"';
  lineAdded(d);
}

void PanelLines::Add(std::initializer_list<std::string_view> pieces) {
  // Escaped piece by piece, which gives the bytes of the whole line without putting it
  // together, unless a piece starts inside a UTF-8 sequence: one the piece before began may
  // be valid only whole, so such a line is joined first.
  if (overBudget_) return;
  const auto startsInsideSequence = [](std::string_view piece) {
    return !piece.empty() && (static_cast<unsigned char>(piece.front()) & 0xC0) == 0x80;
  };
  if (pieces.size() > 1 && std::any_of(pieces.begin() + 1, pieces.end(), startsInsideSequence)) {
    joined_.clear();
    for (std::string_view piece : pieces) joined_ += piece;
    Add(std::string_view(joined_));
    return;
  }
  std::size_t bytes = 0;
  for (std::string_view piece : pieces) bytes += piece.size();
  char* d = room(bytes);
  if (d == nullptr) return;
  *d++ = '"';
  for (std::string_view piece : pieces) {
    if (!piece.empty()) d = json::detail::EscapeTo(d, piece);
  }
  *d++ = '"';
  lineAdded(d);
}

Status Extension::RenderPanelLines(const std::string& panelID, const std::string& title,
                                   const std::function<void(PanelLines&)>& fill,
                                   const std::string& footer) {
  const auto frame = extproto::MakeFrame<extproto::PanelRenderFromExt>(
      panelID, title, std::vector<std::string>{}, footer);
  std::exception_ptr thrown;
  const Status st = impl_->output.WriteInPieces([&](auto put) -> Status {
    detail::PanelLinesSink sink(frame, put);
    PanelLines lines(sink, SIZE_MAX);
    try {
      if (fill) fill(lines);
    } catch (...) {
      // Lines already on the wire are closed into a whole frame, so the host never reads a
      // cut line; a render none of whose lines went out is not sent.
      thrown = std::current_exception();
      return sink.writing() ? sink.finish(lines.encoded()) : Status{};
    }
    return sink.end(lines.encoded(), lines.size());
  });
  if (thrown) std::rethrow_exception(thrown);
  return st;
}

Result<PreparedRender> Extension::PrepareRenderPanelLines(
    const std::string& panelID, const std::string& title,
    const std::function<void(PanelLines&)>& fill, const std::string& footer, std::size_t maxBytes) {
  const auto frame = extproto::MakeFrame<extproto::PanelRenderFromExt>(
      panelID, title, std::vector<std::string>{}, footer);
  std::string out;
  // The same encoding as a streamed render, its pieces put together instead of written.
  detail::PanelLinesSink sink(frame, [&out](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  PanelLines lines(sink, maxBytes);
  if (fill) fill(lines);
  if (lines.overBudget()) {
    return Error{Format("panel render not prepared: its lines pass %d bytes", maxBytes)};
  }
  if (Status st = sink.end(lines.encoded(), lines.size()); !st.ok()) return st.error();
  return PreparedRender(std::move(out));
}

Status Extension::SendPreparedRender(PreparedRender render) {
  if (render.line_.empty()) return Error{"panel render not sent: none was prepared"};
  return impl_->output.Write(render.line_);
}

}  // namespace kivext
