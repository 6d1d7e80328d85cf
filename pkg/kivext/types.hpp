// The records and handler kinds that extension code and the runtime exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kivext/raw_json.hpp>

namespace kivext {

// What the host said in its latest "hello_ack"; all empty (version 0) until the first one.
struct HostInfo {
  std::int64_t ProtocolVersion = 0;
  std::string KivVersion;
  std::string Provider;
  std::string Model;
  std::string CWD;
  std::string ExtensionDir;
  std::string DataDir;

  bool operator==(const HostInfo&) const = default;
};

// A panel as a command opens it.
struct Panel {
  std::string ID;
  std::string Title;
  std::vector<std::string> Lines;
  std::string Footer;

  bool operator==(const Panel&) const = default;
};

// The reply of a command handler; sent as a "command_response" frame. An empty Action is
// sent as "noop".
struct Response {
  std::string Action;
  std::string Prompt;
  std::string Insert;
  std::string Display;
  std::optional<Panel> OpenPanel;
  std::string Error;

  bool operator==(const Response&) const = default;
};

// One content block of a tool result.
struct ToolContent {
  std::string Type;
  std::string Text;
  std::string MimeType;
  std::string Data;

  bool operator==(const ToolContent&) const = default;
};

// The reply of a tool handler; sent as a "tool_result" frame.
struct ToolResult {
  std::vector<ToolContent> Content;
  bool IsError = false;

  bool operator==(const ToolResult&) const = default;
};

// What an event handler receives, filled from an "event" frame.
struct Event {
  std::string Name;
  std::int64_t Step = 0;
  std::string Stop;
  std::string Error;
  std::string ToolID;
  std::string ToolName;
  RawJSON ToolArgs;
  std::string Text;

  bool operator==(const Event&) const = default;
};

struct TurnStartDecision {
  bool Block = false;
  std::string Reason;
};

struct AssistantMessageDecision {
  bool Block = false;
  std::string Reason;
  std::string ReplaceText;  // sent only when not blocking and different from the message
};

struct ToolCallDecision {
  bool Block = false;
  std::string Reason;
  RawJSON ModifiedArgs;  // sent only when not blocking and one valid JSON value
};

// The answer of a plain tool-call intercept handler.
struct InterceptVerdict {
  bool Allow = true;
  std::string Reason;
};

// Handler kinds. An empty std::function is an absent handler and behaves like none. A handler
// aborts by throwing; the runtime catches it (see Extension).
using EventHandler = std::function<void(const Event&)>;
using CommandHandler = std::function<Response(const std::string& args)>;
using ToolHandler = std::function<ToolResult(const RawJSON& args)>;
using TurnStartHandler = std::function<TurnStartDecision(std::int64_t step)>;
using AssistantMessageHandler = std::function<AssistantMessageDecision(const std::string& text)>;
using ToolCallHandler =
    std::function<ToolCallDecision(const std::string& toolName, const RawJSON& toolArgs)>;
using InterceptHandler =
    std::function<InterceptVerdict(const std::string& toolName, const RawJSON& toolArgs)>;
using PanelKeyHandler = std::function<void(const std::string& key, const std::string& text)>;
using PanelCloseHandler = std::function<void()>;

}  // namespace kivext
