// The records and handler kinds that extension code and the runtime exchange: what the host
// said, what handlers receive, and what they return. Every text is UTF-8 bytes; a field left
// empty (text of length 0, a false flag, 0, an empty RawJSON) is left out of the frame that
// carries it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kivext/raw_json.hpp>

namespace kivext {

class ToolText;  // <kivext/tool_text.hpp>

// What the host said in its latest "hello_ack"; all empty (version 0) until the first one.
// Each "hello_ack" replaces the whole record, so a key a later one lacks is empty again.
struct HostInfo {
  std::int64_t ProtocolVersion = 0;  // the host's protocol version; compared with nothing
  std::string KivVersion;            // the host application's version
  std::string Provider;              // who serves the model, e.g. "mock" from kivext-host
  std::string Model;                 // the model's name
  std::string CWD;                   // the user's working directory
  std::string ExtensionDir;          // where the extension is installed; may be empty
  std::string DataDir;  // where the extension may keep its files; may be empty (then fall back
                        // to ExtensionDir, or keep nothing)

  bool operator==(const HostInfo&) const = default;
};

// A panel as a command opens it (OpenPanel) or as the harness reads a render back. The host
// draws Title above Lines and Footer below them; an empty Title, Lines or Footer is not sent.
struct Panel {
  std::string ID;  // the panel's id: the one keys for it are registered under (OnPanelKey)
  std::string Title;
  std::vector<std::string> Lines;
  std::string Footer;

  bool operator==(const Panel&) const = default;
};

// One content block of a tool result or of a prompt message. Text(s) makes the usual one:
// Type "text", Text s; <kivext/content_blocks.hpp> has a constructor for every kind. A field
// left empty is left out of every frame, so a block of the first four fields alone goes to
// the host exactly as before those after them existed.
//
// The kinds, by Type: "text" (Text), "image" and "audio" (Data in base64, MimeType),
// "resource", a resource embedded whole (URI, MimeType, and Text or, for bytes, Blob in
// base64), and "resource_link", a pointer to a resource (URI, Name, and optionally Title,
// Description, MimeType). Under the host a "resource" or "resource_link" block, which the host
// protocol cannot carry, goes as a text block instead (see HostText in content_blocks.hpp);
// in MCP mode every kind goes in MCP's own shape.
struct ToolContent {
  std::string Type;      // "text" for a text block; other types are passed through
  std::string Text;      // the text of a "text" block, or of an embedded text resource
  std::string MimeType;  // the media type of Data, for blocks that carry data
  std::string Data;      // the data of such a block, as text (e.g. base64)
  // Initialised, so that a block written as its first four fields stays warning-free.
  std::string URI = {};          // the resource's URI, for "resource" and "resource_link"
  std::string Name = {};         // a "resource_link"'s name
  std::string Title = {};        // a "resource_link"'s title, for people
  std::string Description = {};  // what a "resource_link" points at
  std::string Blob = {};         // the bytes of an embedded binary resource, in base64

  bool operator==(const ToolContent&) const = default;
};

// One message of a prompt as a command's reply can hold them (Response::Messages): who says
// it, "user" or "assistant", and one content block.
struct PromptMessage {
  std::string Role;
  ToolContent Content;

  bool operator==(const PromptMessage&) const = default;
};

// The reply of a command handler; sent as a "command_response" frame with the request's id.
// Build it with the constructors of <kivext/replies.hpp> (OpenPanel, Prompt, Insert,
// Display, Noop, Errorf). An empty Action is sent as "noop"; any other action is sent as it
// stands (the names in kivext::action are the ones hosts know). Every other field is sent
// only when not empty, whatever the action.
struct Response {
  std::string Action;              // what the host should do: see kivext::action
  std::string Prompt;              // "prompt": the text the host submits as the user's prompt
  std::string Insert;              // "insert": the text the host puts into the input line
  std::string Display;             // "display": the text the host shows to the user
  std::optional<Panel> OpenPanel;  // "open_panel": the panel to open (or replace)
  std::string Error;               // a failure to show to the user; usually with "noop"
  // The messages of the prompt an MCP client gets for this command, in order (see
  // Messages() in <kivext/content_blocks.hpp>). In MCP mode, when not empty, they are the
  // prompt's messages instead of the one text message the action's text makes. Under the host
  // no frame carries them: when Prompt is empty they become its text, each block's text form
  // (HostText) joined by blank lines, so a "prompt" reply submits the same words.
  std::vector<PromptMessage> Messages = {};

  bool operator==(const Response&) const = default;
};

// The reply of a tool handler; sent as a "tool_result" frame with the call's id. Content goes
// out in order, as "content":[] when empty; IsError tells the model the call failed.
// TextResult and TextErrorResult make the usual ones, StreamedTextResult one with TextFill.
struct ToolResult {
  std::vector<ToolContent> Content;
  bool IsError = false;
  // When set, the result has one more block after Content, of type "text", whose text this
  // appends while the result is sent: the frame is written in pieces as the text comes, for
  // a text too long to hold twice. The bytes sent are those of the same result with the text
  // in that block. It is called once, after the handler returned, on the thread that sends
  // the reply, with no lock of the runtime held; it may take the extension's own locks (they
  // come before the runtime's write lock, which the text's first long piece takes). It sends
  // no frames of its own: once the text is being written they are refused. If it throws, a
  // whole error result goes out: "panic: " and what it threw, as for a handler, or, when part
  // of the text has gone out already, that part closed, then a block with that message, and
  // the error flag.
  std::function<void(ToolText& text)> TextFill{};
  // The result as one JSON object, for a tool that announces an output schema (see
  // Extension::Tool<Args, Out>, which sets it from the value the handler returns). In MCP mode
  // it is sent as "structuredContent" beside Content (which should hold the same JSON as
  // text, for older clients); a value that is not one JSON object is left out, and said so on
  // stderr, and so is any beside a TextFill. Under the host it is not sent: the host gets
  // Content alone.
  RawJSON StructuredContent = {};

  // Equal when Content, IsError and StructuredContent are, and both have a TextFill or neither
  // has: fills are not compared (WholeResult runs them).
  friend bool operator==(const ToolResult& a, const ToolResult& b) {
    return a.Content == b.Content && a.IsError == b.IsError &&
           static_cast<bool>(a.TextFill) == static_cast<bool>(b.TextFill) &&
           a.StructuredContent == b.StructuredContent;
  }
};

// What an event handler receives, filled from an "event" frame, field for key (Name from
// `event`, ToolArgs byte for byte as received). A key the frame lacks leaves its field empty.
//
// Event names, and which fields come with each, are the host's choice: the protocol fixes
// only the frame. Subscribe with OnEvent to the names your host sends. kivext-host, when it
// simulates a model turn (":turn TEXT" at its prompt, "turn TEXT" in a script), sends in this
// order:
//   "turn_start"         Step, the turn's number (1 for the first);
//   "assistant_message"  Step and Text, the message the model wrote (as the intercept left it);
//   "turn_end"           Step, and Stop, why the turn ended ("end_turn", or "blocked" when
//                        the assistant-message intercept blocked the message).
// Each goes only to an extension subscribed to it; a turn blocked at its "turn_start" intercept
// sends none of them.
// A script can send any event with any fields ("event {...}"). The fields in general:
struct Event {
  std::string Name;       // the event's name, e.g. "turn_start"
  std::int64_t Step = 0;  // the number of the model turn the event belongs to
  std::string Stop;       // why a turn ended (e.g. "end_turn")
  std::string Error;      // what went wrong, for an event that reports a failure
  std::string ToolID;     // the host's id of the tool call an event is about
  std::string ToolName;   // the tool's name, for an event about a tool call
  RawJSON ToolArgs;       // the tool call's arguments, as one raw JSON value
  std::string Text;       // message text, for an event about a message

  bool operator==(const Event&) const = default;
};

// Intercepts. The host asks before it goes on ("event_intercept" with an id) and waits for the
// answer ("event_intercept_response" with that id), which the runtime builds from the
// decision the handler returns. A decision left as constructed allows: the answer then holds
// only its type and id, with no "block":false (an absent block means allowed). The same
// answer goes out when no handler is registered for the request. A handler that throws
// blocks, with the reason "intercept panic: " and what it threw. Reason is sent whenever it
// is not empty, also when the decision allows (the host may show or log it).

// The answer to the "turn_start" intercept: the model is about to start turn `step`.
struct TurnStartDecision {
  bool Block = false;  // true: the host does not run the turn
  std::string Reason;  // why; shown to the user by the host
};

// The answer to the "assistant_message" intercept, asked with the message's text.
struct AssistantMessageDecision {
  bool Block = false;  // true: the host drops the message
  std::string Reason;
  // The text the host shows instead of the message. Sent only when not blocking, not empty
  // and different from the message (so returning the text unchanged sends nothing).
  std::string ReplaceText;
};

// The answer of a rich tool-call intercept (InterceptToolCallRich), asked with the tool's
// name and its arguments.
struct ToolCallDecision {
  bool Block = false;  // true: the host does not run the tool
  std::string Reason;
  // The arguments the tool runs with instead. Sent only when not blocking and not empty, and
  // only when it holds exactly one JSON value; arguments that are not are left out (the call
  // goes through with its original arguments) and the runtime says so on stderr.
  RawJSON ModifiedArgs;
};

// The answer of a plain tool-call intercept handler (InterceptToolCall). Allow false is sent
// as "block":true; Reason as for the decisions above.
struct InterceptVerdict {
  bool Allow = true;
  std::string Reason;
};

// Handler kinds. An empty std::function is an absent handler and behaves like none. A handler
// aborts by throwing; the runtime catches it: a command or tool is answered with the error
// "panic: " and what was thrown, an intercept blocks, and an event or panel handler's throw
// becomes a diagnostic line. Where each runs and in which order: see Extension.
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
// Called with what the host said, each time a "hello_ack" has been stored (see OnHostInfo).
using HostInfoHandler = std::function<void(const HostInfo& host)>;

}  // namespace kivext
