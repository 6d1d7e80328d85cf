// The frame records exchanged with the host, one struct per frame `type`. Records carry data
// only (equality is memberwise, for tests and round trips); their keys and omission rules are
// tabled once in record_tables.hpp, which drives both Encode and Decode, and so is the public
// record each one carries, if any (see mirror_table.hpp). The panel a reply opens and the
// blocks of a tool result are the public records themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/raw_json.hpp>
#include <kivext/types.hpp>

namespace extproto {

using kivext::RawJSON;

// The protocol version this set of records describes. No extension frame carries it.
inline constexpr std::int64_t ProtocolVersion = 1;

// The envelope every incoming line is classified by.
struct Frame {
  std::string Type;
  std::string ID;

  bool operator==(const Frame&) const = default;
};

// ---- Frames from the extension ----

struct HelloFromExt {
  std::string Type;
  std::string Name;
  std::string Version;
  std::vector<std::string> Capabilities;

  bool operator==(const HelloFromExt&) const = default;
};

struct RegisterCommandFromExt {
  std::string Type;
  std::string Name;
  std::string Description;

  bool operator==(const RegisterCommandFromExt&) const = default;
};

struct RegisterToolFromExt {
  std::string Type;
  std::string Name;
  std::string Description;
  RawJSON Schema;  // written as null when absent

  bool operator==(const RegisterToolFromExt&) const = default;
};

struct SubscribeFromExt {
  std::string Type;
  std::vector<std::string> Events;
  std::vector<std::string> Intercept;

  bool operator==(const SubscribeFromExt&) const = default;
};

struct ReadyFromExt {
  std::string Type;

  bool operator==(const ReadyFromExt&) const = default;
};

struct ShutdownAckFromExt {
  std::string Type;

  bool operator==(const ShutdownAckFromExt&) const = default;
};

using PanelSpec = kivext::Panel;
using PromptMessage = kivext::PromptMessage;

struct CommandResponseFromExt {
  std::string Type;
  std::string ID;
  std::string Action;
  std::string Prompt;
  std::string Insert;
  std::string Display;
  std::optional<PanelSpec> OpenPanel;
  std::string Error;
  std::vector<PromptMessage> Messages = {};

  bool operator==(const CommandResponseFromExt&) const = default;
};

using ContentBlock = kivext::ToolContent;

struct ToolResultFromExt {
  std::string Type;
  std::string ID;
  std::optional<std::vector<ContentBlock>> Content;  // absent: null; present and empty: []
  bool IsError = false;

  bool operator==(const ToolResultFromExt&) const = default;
};

struct EventInterceptResponseFromExt {
  std::string Type;
  std::string ID;
  bool Block = false;
  std::string Reason;
  RawJSON ModifiedArgs;
  std::string ReplaceText;

  bool operator==(const EventInterceptResponseFromExt&) const = default;
};

// Strings already written as the elements of a JSON array: each a string literal, joined by
// commas, without the brackets; count is how many. Only the extension writes these.
struct EncodedStrings {
  std::string_view bytes;
  std::size_t count = 0;

  bool operator==(const EncodedStrings&) const = default;
};

// A panel render. The lines are a list of strings, or (PanelRenderEncodedFromExt, written
// only) those strings already encoded, so that a long list reaches the frame without a string
// per line; both forms have one table and write the same bytes.
template <class LinesT>
struct BasicPanelRender {
  std::string Type;
  std::string PanelID;
  std::string Title;
  LinesT Lines;
  std::string Footer;

  bool operator==(const BasicPanelRender&) const = default;
};
using PanelRenderFromExt = BasicPanelRender<std::vector<std::string>>;
using PanelRenderEncodedFromExt = BasicPanelRender<EncodedStrings>;

struct NotifyFromExt {
  std::string Type;
  std::string Level;
  std::string Message;

  bool operator==(const NotifyFromExt&) const = default;
};

// ---- Frames from the host ----

struct HelloAckFromHost {
  std::string Type;
  std::int64_t ProtocolVersion = 0;
  std::string KivVersion;
  std::string Provider;
  std::string Model;
  std::string CWD;
  std::string ExtensionDir;
  std::string DataDir;

  bool operator==(const HelloAckFromHost&) const = default;
};

struct CommandInvokedFromHost {
  std::string Type;
  std::string ID;
  std::string Name;
  std::string Args;

  bool operator==(const CommandInvokedFromHost&) const = default;
};

struct ToolCallFromHost {
  std::string Type;
  std::string ID;
  std::string Name;
  RawJSON Args;  // always written

  bool operator==(const ToolCallFromHost&) const = default;
};

struct EventFromHost {
  std::string Type;
  std::string Event;
  std::int64_t Step = 0;
  std::string Stop;
  std::string Error;
  std::string ToolID;
  std::string ToolName;
  RawJSON ToolArgs;
  std::string Text;

  bool operator==(const EventFromHost&) const = default;
};

// Note: `step` stands later here than in EventFromHost.
struct EventInterceptFromHost {
  std::string Type;
  std::string ID;
  std::string Event;
  std::string ToolID;
  std::string ToolName;
  RawJSON ToolArgs;
  std::int64_t Step = 0;
  std::string Text;

  bool operator==(const EventInterceptFromHost&) const = default;
};

struct PanelKeyFromHost {
  std::string Type;
  std::string PanelID;
  std::string Key;
  std::string Text;

  bool operator==(const PanelKeyFromHost&) const = default;
};

struct PanelCloseFromHost {
  std::string Type;
  std::string PanelID;

  bool operator==(const PanelCloseFromHost&) const = default;
};

}  // namespace extproto
