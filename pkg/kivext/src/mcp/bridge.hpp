// The bridge between one MCP client and one extension, as a state machine: it takes the
// client's lines and the extension's frames and says what goes where. Pure: no I/O, so every
// mapping and every error can be checked line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extproto/line_splitter.hpp"
#include "jsonrpc.hpp"
#include "mcp_mapping.hpp"
#include "resource_mapping.hpp"

namespace kivext::mcp {

// What the extension introduced itself with, as MCP shows it.
struct ExtensionInfo {
  std::string name;
  std::string version;
  std::vector<ToolInfo> tools;
  std::vector<PromptInfo> prompts;

  // Resources, templates and completers, which only the runtime's MCP mode registers (the host
  // protocol has none); in registration order, since a URI is matched in that order.
  std::vector<ResourceEntry> resources{};
  std::vector<TemplateEntry> templates{};
  std::vector<CompleterEntry> completers{};
  std::string instructions{};  // sent in the initialize result when not empty
  // Whether the extension tells of registrations made after start (private frames, so only the
  // runtime's MCP mode): the lists then announce listChanged, and a change is notified.
  bool listChanged = false;
};

// What a registration made after start changed (see ApplyRegistration).
enum class ListChange { kNone, kTools, kPrompts, kResources, kCompleters };

// Whether type is a private frame that tells of a registration made after start.
bool IsRegistrationFrame(std::string_view type);
// Applies such a frame to info: a registration of a name (or URI) already listed replaces it.
// Returns which list changed; kNone when the frame could not be read, or its template does not
// parse (said in diagnostics).
ListChange ApplyRegistration(ExtensionInfo& info, std::string_view type, std::string_view line,
                             std::vector<std::string>& diagnostics);

// A frame for the extension: the request it carries (its type, id and the command's or
// tool's name), and the line.
// With Bridge::PassCallsAsRecords, a tool call's line is its arguments alone, compact: the
// record of the call is type, id, name and those.
struct FrameOut {
  std::string id;
  std::string line;  // without its line feed
  std::string_view type;
  std::string name;
};

// What one step produced, in order within each list.
struct Output {
  std::vector<std::string> toClient;  // MCP messages, without line feeds
  std::vector<FrameOut> toExtension;
  std::vector<std::string> diagnostics;  // lines for the bridge's stderr
};

class Params;  // a request's params, read once

class Bridge {
 public:
  // maxFrameBytes: the longest frame line the extension reads.
  explicit Bridge(ExtensionInfo info, std::size_t maxFrameBytes = extproto::kMaxLineBytes);

  // The extension's frames are this process's own, made by the frame encoder, so a
  // tool_result is not decoded once more for faults before its result is built from it.
  void TrustFrames() noexcept { trustFrames_ = true; }
  // Tool calls go to the extension as their records, not lines (see FrameOut), for a runtime
  // that dispatches them without reading a line; so do resource reads, whose line is the URI.
  void PassCallsAsRecords() noexcept { callRecords_ = true; }
  // Frame ids become prefix followed by the count ("7.1", "7.2", ...), so that bridges sharing
  // one extension never send the same id, and a frame's id tells whose request it answers.
  void SetFrameIdPrefix(std::string prefix) { frameIdPrefix_ = std::move(prefix); }
  // The extension takes MCP mode's private frames (extproto/mcp_request_frames.hpp): a
  // cancellation goes to it as a frame, and so does the client's answer to a question it
  // asked. Off for an extension that speaks the host protocol, which knows none of them.
  void AcceptPrivateFrames() noexcept { privateFrames_ = true; }

  // Questions to the client (elicitation, sampling) waiting for its answer at most, per
  // client; one more is refused at once, as an error answer to the extension.
  static constexpr std::size_t kMaxOpenQuestions = 1024;

  // One line from the client (without its line feed).
  void OnClientLine(std::string_view line, Output& out);
  // One frame from the extension: its type and id as the envelope gave them, and the line.
  void OnExtensionFrame(std::string_view type, std::string_view id, std::string_view line,
                        Output& out);
  // A frame of bytes bytes, past the limit of what the bridge reads, was dropped: its type and
  // id as far as the start of its line told (empty when it did not). The request it answers
  // fails, naming the limit; when the frame may have answered any of them, every request in
  // flight does, so that none waits for a reply that will not come.
  void OnFrameDropped(std::string_view type, std::string_view id, std::size_t bytes,
                      std::size_t limit, Output& out);
  // The frame carrying request frameId could not be sent: that request fails with why.
  void OnSendFailed(std::string_view frameId, std::string_view why, Output& out);
  // The extension has ended ("exited with status 3"): every request in flight fails, and so
  // does every later one that it would have to answer.
  void OnExtensionGone(std::string_view why, Output& out);

  // For the runtime's own tool results, which it maps itself from their records rather than
  // through a frame line: when frameId is a tool call in flight, neither cancelled nor in a
  // batch, it is answered by what this appends to out, the start of its response, which the
  // caller ends with the CallToolResult and '}'. False, with nothing appended, otherwise: then
  // the result goes as a frame through OnExtensionFrame, as any other.
  bool TakeToolReply(std::string_view frameId, std::string& out);
  // The same for a resource read's contents (ReadResourceResult ends the response).
  bool TakeResourceReply(std::string_view frameId, std::string& out);

  // The client has gone (an HTTP session ended) while the extension runs on: every request
  // in flight is cancelled as notifications/cancelled would, and every question waiting for
  // the client fails with why.
  void OnClientGone(std::string_view why, Output& out);

  // Questions asked of the client and not answered yet.
  std::size_t openQuestions() const noexcept { return questions_.size(); }
  // Requests sent to the extension and not answered yet, cancelled ones included.
  std::size_t inFlight() const noexcept { return pending_.size(); }
  bool initialized() const noexcept { return !version_.empty(); }
  const std::string& version() const noexcept { return version_; }
  // The client's "clientInfo" from "initialize": its name and version, each empty when it
  // named none.
  const std::string& clientName() const noexcept { return clientName_; }
  const std::string& clientVersion() const noexcept { return clientVersion_; }

 private:
  enum class Call { kTool, kPrompt, kResource, kCompletion };
  struct Pending {
    std::string id;     // the client's id, as received
    std::string idKey;  // see Message::idKey
    Call call = Call::kTool;
    std::string description;  // a prompt's
    bool cancelled = false;
    std::uint64_t batch = 0;    // 0: none
    std::string progressToken;  // compact JSON (a string or an integer); empty: none given
    std::optional<double> lastProgress;
    bool progressWarned = false;  // a value that did not increase was reported once
  };
  // A question asked of the client: the id the extension gave it, and the request it was
  // asked for.
  struct Question {
    std::string extensionId;
    std::uint64_t frame = 0;
  };
  struct Batch {
    std::size_t waiting = 0;  // requests still in flight
    bool complete = false;    // every element has been read
    std::vector<std::string> responses;
  };
  // A request as its method's handler sees it: params is null when they are no object.
  struct Request {
    const Message& msg;
    const Params* params;
    std::uint64_t batch;
    Output& out;
  };
  // What a handler comes to: the answer, or none yet when the request went to the extension.
  using Handled = std::optional<Answer>;
  struct Method;
  struct ReplyKind;
  static const Method kMethods[];
  static const ReplyKind kReplyKinds[];

  void element(std::string_view text, std::uint64_t batch, Output& out);
  void handleBatch(std::string_view line, Output& out);
  Handled request(const Request& req);
  void notification(const Message& msg, Output& out);
  Handled initialize(const Request& req);
  Handled ping(const Request& req);
  Handled toolsList(const Request& req);
  Handled callTool(const Request& req);
  Handled promptsList(const Request& req);
  Handled getPrompt(const Request& req);
  Handled getDeclaredPrompt(const Request& req, const PromptInfo& prompt);
  Handled setLevel(const Request& req);
  // Resources and completion (bridge_resources.cpp).
  Handled resourcesList(const Request& req);
  Handled templatesList(const Request& req);
  Handled readResource(const Request& req);
  Handled subscribe(const Request& req);
  Handled unsubscribe(const Request& req);
  Handled complete(const Request& req);
  Answer resourceContents(const Pending& p, std::string_view line) const;
  Answer completion(const Pending& p, std::string_view line) const;
  // A private frame that answers no request (an update, a registration after start): true
  // when type is one, which it then handles.
  bool privateFrame(std::string_view type, std::string_view line, Output& out);
  // Whether uri names a resource, or matches a template.
  bool knownUri(std::string_view uri) const;
  void cancel(const Message& msg, Output& out);
  void cancelFrame(std::uint64_t frame, Output& out);
  // The client's response to one of the questions, read from the message's text.
  void clientResponse(const Message& msg, std::string_view text, Output& out);
  void progress(std::string_view line, Output& out);
  void clientRequest(std::string_view line, Output& out);
  // Tells the extension that question id ends without an answer from the client.
  void refuseQuestion(std::string_view id, int code, std::string message, Output& out);
  // The progress token of a request's params, compact; empty when it gave none or one of
  // another kind than a string or an integer (which is reported).
  std::string progressTokenOf(const Params& params, const Message& msg, Output& out) const;
  void notify(std::string_view line, Output& out);
  bool takeReply(std::string_view frameId, Call call, std::string& out);
  // The frame id the next request sent gets.
  std::string nextFrameId() const;
  // Books the request and queues line, a frame of type (empty: the call's usual one), for the
  // extension; an error when nothing can go.
  Handled send(const Request& req, Call call, std::string frameId, std::string name,
               std::string description, std::string line, std::string_view type = {});
  // Where send books a request, for the progress token it gave.
  Pending* lastSent();
  // The number nextFrameId spelled frameId with; nothing for any other spelling.
  std::optional<std::uint64_t> frameNumber(std::string_view frameId) const;
  Answer toolResult(const Pending& p, std::string_view line) const;
  Answer commandResponse(const Pending& p, std::string_view line) const;
  // Answers request id, alone or within its batch.
  void respond(std::uint64_t batch, std::string_view id, const Answer& answer, Output& out);
  // Ends a pending request: its answer goes out unless the client cancelled it.
  void finish(std::uint64_t frame, const Answer& answer, Output& out);
  void finishAll(const Answer& answer, Output& out);
  void flushBatch(std::uint64_t batch, Output& out);

  ExtensionInfo info_;
  std::size_t maxFrameBytes_;
  bool trustFrames_ = false;
  bool callRecords_ = false;
  bool privateFrames_ = false;
  bool clientElicits_ = false;  // the client announced these capabilities in initialize
  bool clientSamples_ = false;
  std::string frameIdPrefix_;
  std::string version_;  // negotiated; empty until "initialize" is answered
  std::string gone_;     // how the extension ended; empty while it runs
  std::string clientName_;
  std::string clientVersion_;
  int minLevel_ = 0;
  std::uint64_t lastFrameId_ = 0;
  std::uint64_t lastBatch_ = 0;
  std::unordered_map<std::uint64_t, Pending> pending_;         // by frame number
  std::unordered_map<std::string, std::uint64_t> byClientId_;  // idKey → frame number
  std::unordered_map<std::uint64_t, Batch> batches_;
  std::set<std::string, std::less<>> subscriptions_;  // URIs, at most kMaxSubscriptions
  std::size_t subscriptionBytes_ = 0;
  // What initialize announced, so that a list's change is notified only to a client told
  // the list can change.
  bool announcedPrompts_ = false;
  bool announcedResources_ = false;
  std::uint64_t lastQuestion_ = 0;
  std::unordered_map<std::uint64_t, Question> questions_;  // by the id the client got
};

// A client's subscriptions at most: each is a URI the bridge keeps for the session's life.
inline constexpr std::size_t kMaxSubscriptions = 1024;

}  // namespace kivext::mcp
