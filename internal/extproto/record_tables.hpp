// One table per frame record: its JSON keys in field order and the rule for leaving each key
// out. Encode and Decode are both generated from these tables and nothing else, so a key or
// an omission rule is changed here or nowhere. Beside the table of a frame that carries a
// public record of the runtime's API stands that record's mirror table (mirror_table.hpp),
// from which ToFrame and FromFrame, at the end, convert between the two.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <kivext/json/bind.hpp>

#include "extproto/field_table.hpp"
#include "extproto/mcp_prompt_records.hpp"
#include "extproto/mirror_table.hpp"
#include "extproto/records.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace extproto {

// The `type` of each frame record stands in its table (`type`), so a record is built, and an
// incoming frame told apart, by naming the record, never by typing its type again:
// MakeFrame<NotifyFromExt>(level, message), type == kTypeOf<PanelKeyFromHost>.

// Every record that Encode and Decode are defined for; X(Record) per entry.
#define EXTPROTO_FOR_EACH_RECORD(X) \
  X(Frame)                          \
  X(HelloFromExt)                   \
  X(RegisterCommandFromExt)         \
  X(RegisterToolFromExt)            \
  X(SubscribeFromExt)               \
  X(ReadyFromExt)                   \
  X(ShutdownAckFromExt)             \
  X(PanelSpec)                      \
  X(CommandResponseFromExt)         \
  X(ContentBlock)                   \
  X(ToolResultFromExt)              \
  X(EventInterceptResponseFromExt)  \
  X(PanelRenderFromExt)             \
  X(NotifyFromExt)                  \
  X(HelloAckFromHost)               \
  X(CommandInvokedFromHost)         \
  X(ToolCallFromHost)               \
  X(EventFromHost)                  \
  X(EventInterceptFromHost)         \
  X(PanelKeyFromHost)               \
  X(PanelCloseFromHost)             \
  X(PromptMessage)                  \
  X(McpPromptArgument)              \
  X(McpPromptGetFromClient)         \
  X(McpToolResultFromExt)

// Every public record of the runtime that a frame from the host carries (see MirrorTable).
#define EXTPROTO_FOR_EACH_HOST_RECORD(X) \
  X(kivext::HostInfo)                    \
  X(kivext::Event)

template <>
struct RecordTable<Frame> {
  static constexpr auto fields = std::tuple{
      Always("type", &Frame::Type),
      OmitEmpty("id", &Frame::ID),
  };
};

// ---- Frames from the extension ----

template <>
struct RecordTable<HelloFromExt> {
  using R = HelloFromExt;
  static constexpr std::string_view type = "hello";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("name", &R::Name),
      Always("version", &R::Version),
      OmitEmpty("capabilities", &R::Capabilities),
  };
};

template <>
struct RecordTable<RegisterCommandFromExt> {
  using R = RegisterCommandFromExt;
  static constexpr std::string_view type = "register_command";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("name", &R::Name),
      OmitEmpty("description", &R::Description),
  };
};

template <>
struct RecordTable<RegisterToolFromExt> {
  using R = RegisterToolFromExt;
  static constexpr std::string_view type = "register_tool";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("name", &R::Name),
      OmitEmpty("description", &R::Description),
      Always("schema", &R::Schema),
  };
};

template <>
struct RecordTable<SubscribeFromExt> {
  using R = SubscribeFromExt;
  static constexpr std::string_view type = "subscribe";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      OmitEmpty("events", &R::Events),
      OmitEmpty("intercept", &R::Intercept),
  };
};

template <>
struct RecordTable<ReadyFromExt> {
  static constexpr std::string_view type = "ready";
  static constexpr auto fields = std::tuple{Always("type", &ReadyFromExt::Type)};
};

template <>
struct RecordTable<ShutdownAckFromExt> {
  static constexpr std::string_view type = "shutdown_ack";
  static constexpr auto fields = std::tuple{Always("type", &ShutdownAckFromExt::Type)};
};

template <>
struct RecordTable<PanelSpec> {
  using R = PanelSpec;
  static constexpr auto fields = std::tuple{
      Always("id", &R::ID),
      OmitEmpty("title", &R::Title),
      OmitEmpty("lines", &R::Lines),
      OmitEmpty("footer", &R::Footer),
  };
};

template <>
struct RecordTable<CommandResponseFromExt> {
  using R = CommandResponseFromExt;
  static constexpr std::string_view type = "command_response";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("id", &R::ID),
      Always("action", &R::Action),
      OmitEmpty("prompt", &R::Prompt),
      OmitEmpty("insert", &R::Insert),
      OmitEmpty("display", &R::Display),
      OmitEmpty("open_panel", &R::OpenPanel),
      OmitEmpty("error", &R::Error),
      // Written in MCP mode alone: under the host the runtime folds the messages into the
      // prompt's text first, so the key never reaches the host.
      OmitEmpty("messages", &R::Messages),
  };
};

template <>
struct RecordTable<PromptMessage> {
  using R = PromptMessage;
  static constexpr auto fields = std::tuple{
      Always("role", &R::Role),
      Always("content", &R::Content),
  };
};

// A command handler's reply; the runtime sends an empty Action as "noop".
template <>
struct MirrorTable<kivext::Response> {
  using P = kivext::Response;
  using Frame = CommandResponseFromExt;
  static constexpr auto fields = std::tuple{
      Same(&P::Action, &Frame::Action),       Same(&P::Prompt, &Frame::Prompt),
      Same(&P::Insert, &Frame::Insert),       Same(&P::Display, &Frame::Display),
      Same(&P::OpenPanel, &Frame::OpenPanel), Same(&P::Error, &Frame::Error),
      Same(&P::Messages, &Frame::Messages),
  };
};

template <>
struct RecordTable<ContentBlock> {
  using R = ContentBlock;
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      OmitEmpty("text", &R::Text),
      OmitEmpty("mime_type", &R::MimeType),
      OmitEmpty("data", &R::Data),
      // The members of resource blocks, which the runtime writes in MCP mode alone (under the
      // host such a block goes as text, and every other block has them empty).
      OmitEmpty("uri", &R::URI),
      OmitEmpty("name", &R::Name),
      OmitEmpty("title", &R::Title),
      OmitEmpty("description", &R::Description),
      OmitEmpty("blob", &R::Blob),
  };
};

template <>
struct RecordTable<ToolResultFromExt> {
  using R = ToolResultFromExt;
  static constexpr std::string_view type = "tool_result";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("id", &R::ID),
      Always("content", &R::Content),  // [] when present and empty, null when absent
      OmitEmpty("is_error", &R::IsError),
  };
};

// A tool handler's result; its content is always present in the frame, "content":[] when empty.
template <>
struct MirrorTable<kivext::ToolResult> {
  using P = kivext::ToolResult;
  using Frame = ToolResultFromExt;
  static constexpr auto fields = std::tuple{
      Same(&P::Content, &Frame::Content),
      Same(&P::IsError, &Frame::IsError),
      // Its text goes into one more block as the result is sent.
      NotCarried(&P::TextFill),
      // MCP mode alone: the runtime maps it from the record, or sends McpToolResultFromExt.
      NotCarried(&P::StructuredContent),
  };
};

template <>
struct RecordTable<EventInterceptResponseFromExt> {
  using R = EventInterceptResponseFromExt;
  static constexpr std::string_view type = "event_intercept_response";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("id", &R::ID),
      OmitEmpty("block", &R::Block),
      OmitEmpty("reason", &R::Reason),
      OmitEmpty("modified_args", &R::ModifiedArgs),
      OmitEmpty("replace_text", &R::ReplaceText),
  };
};

// The decisions of intercept handlers, each as its response carries it; the runtime leaves
// out what the intercept's rules say is not sent (see dispatchIntercept).
template <>
struct MirrorTable<kivext::TurnStartDecision> {
  using P = kivext::TurnStartDecision;
  using Frame = EventInterceptResponseFromExt;
  static constexpr auto fields = std::tuple{
      Same(&P::Block, &Frame::Block),
      Same(&P::Reason, &Frame::Reason),
  };
};

template <>
struct MirrorTable<kivext::AssistantMessageDecision> {
  using P = kivext::AssistantMessageDecision;
  using Frame = EventInterceptResponseFromExt;
  static constexpr auto fields = std::tuple{
      Same(&P::Block, &Frame::Block),
      Same(&P::Reason, &Frame::Reason),
      Same(&P::ReplaceText, &Frame::ReplaceText),
  };
};

template <>
struct MirrorTable<kivext::ToolCallDecision> {
  using P = kivext::ToolCallDecision;
  using Frame = EventInterceptResponseFromExt;
  static constexpr auto fields = std::tuple{
      Same(&P::Block, &Frame::Block),
      Same(&P::Reason, &Frame::Reason),
      Same(&P::ModifiedArgs, &Frame::ModifiedArgs),
  };
};

template <class LinesT>
struct RecordTable<BasicPanelRender<LinesT>> {
  using R = BasicPanelRender<LinesT>;
  static constexpr std::string_view type = "panel_render";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),      Always("panel_id", &R::PanelID), OmitEmpty("title", &R::Title),
      OmitEmpty("lines", &R::Lines), OmitEmpty("footer", &R::Footer),
  };
};

// A panel as a render draws it.
template <>
struct MirrorTable<kivext::Panel> {
  using P = kivext::Panel;
  using Frame = PanelRenderFromExt;
  static constexpr auto fields = std::tuple{
      Same(&P::ID, &Frame::PanelID),
      Same(&P::Title, &Frame::Title),
      Same(&P::Lines, &Frame::Lines),
      Same(&P::Footer, &Frame::Footer),
  };
};

template <>
struct RecordTable<NotifyFromExt> {
  using R = NotifyFromExt;
  static constexpr std::string_view type = "notify";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("level", &R::Level),
      Always("message", &R::Message),
  };
};

// ---- Frames from the host ----

template <>
struct RecordTable<HelloAckFromHost> {
  using R = HelloAckFromHost;
  static constexpr std::string_view type = "hello_ack";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("protocol_version", &R::ProtocolVersion),
      Always("kiv_version", &R::KivVersion),
      Always("provider", &R::Provider),
      Always("model", &R::Model),
      Always("cwd", &R::CWD),
      OmitEmpty("extension_dir", &R::ExtensionDir),
      OmitEmpty("data_dir", &R::DataDir),
  };
};

template <>
struct MirrorTable<kivext::HostInfo> {
  using P = kivext::HostInfo;
  using Frame = HelloAckFromHost;
  static constexpr auto fields = std::tuple{
      Same(&P::ProtocolVersion, &Frame::ProtocolVersion),
      Same(&P::KivVersion, &Frame::KivVersion),
      Same(&P::Provider, &Frame::Provider),
      Same(&P::Model, &Frame::Model),
      Same(&P::CWD, &Frame::CWD),
      Same(&P::ExtensionDir, &Frame::ExtensionDir),
      Same(&P::DataDir, &Frame::DataDir),
  };
};

template <>
struct RecordTable<CommandInvokedFromHost> {
  using R = CommandInvokedFromHost;
  static constexpr std::string_view type = "command_invoked";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("id", &R::ID),
      Always("name", &R::Name),
      OmitEmpty("args", &R::Args),
  };
};

template <>
struct RecordTable<ToolCallFromHost> {
  using R = ToolCallFromHost;
  static constexpr std::string_view type = "tool_call";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("id", &R::ID),
      Always("name", &R::Name),
      Always("args", &R::Args),
  };
};

template <>
struct RecordTable<EventFromHost> {
  using R = EventFromHost;
  static constexpr std::string_view type = "event";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("event", &R::Event),
      OmitEmpty("step", &R::Step),
      OmitEmpty("stop", &R::Stop),
      OmitEmpty("error", &R::Error),
      OmitEmpty("tool_id", &R::ToolID),
      OmitEmpty("tool_name", &R::ToolName),
      OmitEmpty("tool_args", &R::ToolArgs),
      OmitEmpty("text", &R::Text),
  };
};

template <>
struct MirrorTable<kivext::Event> {
  using P = kivext::Event;
  using Frame = EventFromHost;
  static constexpr auto fields = std::tuple{
      Same(&P::Name, &Frame::Event),        Same(&P::Step, &Frame::Step),
      Same(&P::Stop, &Frame::Stop),         Same(&P::Error, &Frame::Error),
      Same(&P::ToolID, &Frame::ToolID),     Same(&P::ToolName, &Frame::ToolName),
      Same(&P::ToolArgs, &Frame::ToolArgs), Same(&P::Text, &Frame::Text),
  };
};

template <>
struct RecordTable<EventInterceptFromHost> {
  using R = EventInterceptFromHost;
  static constexpr std::string_view type = "event_intercept";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("id", &R::ID),
      Always("event", &R::Event),
      OmitEmpty("tool_id", &R::ToolID),
      OmitEmpty("tool_name", &R::ToolName),
      OmitEmpty("tool_args", &R::ToolArgs),
      OmitEmpty("step", &R::Step),  // later here than in EventFromHost
      OmitEmpty("text", &R::Text),
  };
};

template <>
struct RecordTable<PanelKeyFromHost> {
  using R = PanelKeyFromHost;
  static constexpr std::string_view type = "panel_key";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("panel_id", &R::PanelID),
      Always("key", &R::Key),
      OmitEmpty("text", &R::Text),
  };
};

template <>
struct RecordTable<PanelCloseFromHost> {
  using R = PanelCloseFromHost;
  static constexpr std::string_view type = "panel_close";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("panel_id", &R::PanelID),
  };
};

}  // namespace extproto

// A record nested in another (PanelSpec, ContentBlock) is read by its own table, found by its
// type when the binder reads the member that holds it.
template <class Record>
requires extproto::kIsRecord<Record>
struct kivext::json::TableOf<Record> {
  static constexpr const auto& fields = extproto::RecordTable<Record>::fields;
};

namespace extproto {

template <class T>
struct IsListOrOptional : std::false_type {};
template <class T>
struct IsListOrOptional<std::vector<T>> : std::true_type {};
template <class T>
struct IsListOrOptional<std::optional<T>> : std::true_type {};

#define EXTPROTO_CHECK_KEYS(R) \
  static_assert(HasPlainKeys<R>(), #R ": keys must be lower-case ASCII needing no escapes");
EXTPROTO_FOR_EACH_RECORD(EXTPROTO_CHECK_KEYS)
#undef EXTPROTO_CHECK_KEYS

// Whether a value of type T holds a raw JSON value anywhere: only those can fail to encode.
template <class T>
constexpr bool HoldsRawValue() {
  if constexpr (std::is_same_v<T, RawJSON>) {
    return true;
  } else if constexpr (kIsRecord<T>) {
    return std::apply(
        [](const auto&... f) {
          return (
              false || ... ||
              HoldsRawValue<std::remove_cvref_t<decltype(std::declval<const T&>().*f.member)>>());
        },
        RecordTable<T>::fields);
  } else if constexpr (IsListOrOptional<T>::value) {
    return HoldsRawValue<typename T::value_type>();
  } else {
    return false;
  }
}

template <class Record>
inline constexpr bool kMayFailToEncode = HoldsRawValue<Record>();

static_assert(!kMayFailToEncode<PanelRenderFromExt> && !kMayFailToEncode<CommandResponseFromExt> &&
              !kMayFailToEncode<ToolResultFromExt> && kMayFailToEncode<RegisterToolFromExt>);

// ---- Types ----

// The `type` of a frame record.
template <class Record>
inline constexpr std::string_view kTypeOf = RecordTable<Record>::type;

// The shutdown request has no record of its own: only its envelope is read.
inline constexpr std::string_view kShutdownType = "shutdown";

// Returns the frame record with its type and then the given fields, in declared order: all of
// them, or none (every other field empty).
template <class Record, class... Rest>
Record MakeFrame(Rest&&... rest) {
  if constexpr (sizeof...(Rest) == 0) {
    Record r{};
    r.Type = std::string(kTypeOf<Record>);
    return r;
  } else {
    return Record{std::string(kTypeOf<Record>), std::forward<Rest>(rest)...};
  }
}

// ---- Public records and their frames (see mirror_table.hpp) ----

// Returns the frame record that carries p: its type set, each member of p moved into it (or
// copied, when p is not an rvalue), every other member empty.
template <class P>
FrameOf<std::remove_cvref_t<P>> ToFrame(P&& p) {
  using Public = std::remove_cvref_t<P>;
  static_assert(mirror_detail::coversEveryMember<Public>(), "a member of the record has no row");
  auto f = MakeFrame<FrameOf<Public>>();
  std::apply([&](const auto&... row) { (mirror_detail::toFrame(row, std::forward<P>(p), f), ...); },
             MirrorTable<Public>::fields);
  return f;
}

// Returns the public record that frame f carries, its members moved out of f (or copied, when f
// is not an rvalue).
template <class Public, class F>
Public FromFrame(F&& f) {
  static_assert(std::is_same_v<std::remove_cvref_t<F>, FrameOf<Public>>,
                "f is not the frame that carries this record");
  static_assert(mirror_detail::coversEveryMember<Public>(), "a member of the record has no row");
  Public p{};
  std::apply(
      [&](const auto&... row) { (mirror_detail::fromFrame(row, std::forward<F>(f), p), ...); },
      MirrorTable<Public>::fields);
  return p;
}

}  // namespace extproto
