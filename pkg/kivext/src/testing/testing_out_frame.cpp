// OutFrame's accessors: a frame the extension wrote, read back by key or into the public
// record of its type, so a test states what it expects without an extractor of its own.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kivext/format.hpp>
#include <kivext/json/reader.hpp>
#include <kivext/testing.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/records.hpp"

// The intercept answer as the harness reads it back.
template <>
struct extproto::MirrorTable<kivext::testing::InterceptAnswer> {
  using P = kivext::testing::InterceptAnswer;
  using Frame = EventInterceptResponseFromExt;
  static constexpr auto fields = std::tuple{
      Same(&P::Block, &Frame::Block),
      Same(&P::Reason, &Frame::Reason),
      Same(&P::ModifiedArgs, &Frame::ModifiedArgs),
      Same(&P::ReplaceText, &Frame::ReplaceText),
  };
};

namespace kivext::testing {
namespace {

// Returns the exact bytes of the value at path (keys separated by dots) inside text, or an
// empty view when some step is missing or not an object. The later of two equal keys wins,
// as the host's reader has it.
std::string_view valueAt(std::string_view text, std::string_view path) {
  for (;;) {
    const std::size_t dot = path.find('.');
    const std::string_view key = path.substr(0, dot);
    json::Reader r(text);
    if (!r.BeginObject().ok()) return {};
    std::string_view found;
    std::string k;
    for (;;) {
      Result<bool> more = r.NextKey(k);
      if (!more.ok()) return {};
      if (!*more) break;
      Result<std::string_view> raw = r.ReadRaw();
      if (!raw.ok()) return {};
      if (k == key) found = *raw;
    }
    if (found.empty() || dot == std::string_view::npos) return found;
    text = found;
    path.remove_prefix(dot + 1);
  }
}

// Decodes the line as Record after checking the frame's type.
template <class Record>
Result<Record> decodeAs(const OutFrame& f) {
  constexpr std::string_view type = extproto::kTypeOf<Record>;
  if (f.type != type) {
    return Error{Format("expected a %s frame, found %q: %s", type, f.type, f.line)};
  }
  return extproto::Decode<Record>(f.line);
}

}  // namespace

RawJSON OutFrame::Field(std::string_view path) const {
  return RawJSON(valueAt(line, path));
}

std::string OutFrame::Text(std::string_view path) const {
  std::string out;
  json::Reader r(valueAt(line, path));
  if (Result<json::Kind> k = r.Peek(); !k.ok() || *k != json::Kind::kString) return {};
  if (!r.ReadString(out).ok()) return {};
  return out;
}

bool OutFrame::Flag(std::string_view path) const {
  json::Reader r(valueAt(line, path));
  if (Result<json::Kind> k = r.Peek(); !k.ok() || *k != json::Kind::kBool) return false;
  Result<bool> b = r.ReadBool();
  return b.ok() && *b;
}

std::vector<std::string> OutFrame::Texts(std::string_view path) const {
  std::vector<std::string> out;
  json::Reader r(valueAt(line, path));
  if (!r.BeginArray().ok()) return {};
  for (;;) {
    Result<bool> more = r.NextElement();
    if (!more.ok()) return {};
    if (!*more) return out;
    std::string s;
    if (!r.ReadString(s).ok()) return {};
    out.push_back(std::move(s));
  }
}

Result<Response> OutFrame::AsResponse() const {
  Result<extproto::CommandResponseFromExt> f = decodeAs<extproto::CommandResponseFromExt>(*this);
  if (!f.ok()) return f.error();
  return extproto::FromFrame<Response>(std::move(*f));
}

Result<ToolResult> OutFrame::AsToolResult() const {
  Result<extproto::ToolResultFromExt> f = decodeAs<extproto::ToolResultFromExt>(*this);
  if (!f.ok()) return f.error();
  return extproto::FromFrame<ToolResult>(std::move(*f));
}

Result<Panel> OutFrame::AsPanelRender() const {
  Result<extproto::PanelRenderFromExt> f = decodeAs<extproto::PanelRenderFromExt>(*this);
  if (!f.ok()) return f.error();
  return extproto::FromFrame<Panel>(std::move(*f));
}

Result<InterceptAnswer> OutFrame::AsInterceptAnswer() const {
  Result<extproto::EventInterceptResponseFromExt> f =
      decodeAs<extproto::EventInterceptResponseFromExt>(*this);
  if (!f.ok()) return f.error();
  return extproto::FromFrame<InterceptAnswer>(std::move(*f));
}

HostInfo TestHostInfo() {
  HostInfo h;
  h.ProtocolVersion = 1;
  h.KivVersion = "test";
  h.Provider = "test";
  h.Model = "test-model";
  h.CWD = "/";
  return h;
}

}  // namespace kivext::testing
