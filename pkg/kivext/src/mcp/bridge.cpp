#include "bridge.hpp"

#include <optional>
#include <utility>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

#include "extproto/extproto.hpp"
#include "extproto/record_tables.hpp"

namespace kivext::mcp {

using kivext::json::Kind;
using kivext::json::Reader;

// The members of a request's params, each value's bytes as received; the later of two equal
// keys wins.
class Params {
 public:
  // Reads raw (empty or null: no members); nothing when it is no object.
  static std::optional<Params> Read(std::string_view raw) {
    Params p;
    if (raw.empty()) return p;
    Reader r(raw);
    auto kind = r.Peek();
    if (kind && *kind == Kind::kNull) return p;
    if (!kind || *kind != Kind::kObject || !r.BeginObject()) return std::nullopt;
    std::string key;
    for (;;) {
      auto more = r.NextKey(key);
      if (!more) return std::nullopt;
      if (!*more) break;
      auto value = r.ReadRaw();
      if (!value) return std::nullopt;
      p.members_.emplace_back(key, *value);
    }
    return p;
  }

  // The value of key; nothing when absent.
  std::optional<std::string_view> Raw(std::string_view key) const {
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
      if (it->first == key) return it->second;
    }
    return std::nullopt;
  }

  // The kind of key's value; nothing when absent.
  std::optional<Kind> KindOf(std::string_view key) const {
    auto raw = Raw(key);
    if (!raw) return std::nullopt;
    Reader r(*raw);
    auto k = r.Peek();
    return k ? std::optional<Kind>(*k) : std::nullopt;
  }

  // The string value of key; nothing when absent or not a string.
  std::optional<std::string> String(std::string_view key) const {
    auto raw = Raw(key);
    if (!raw) return std::nullopt;
    Reader r(*raw);
    std::string out;
    if (auto k = r.Peek(); !k || *k != Kind::kString || !r.ReadString(out)) return std::nullopt;
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string_view>> members_;
};

namespace {

// Appends the raw value of a message, which is one valid JSON value, as AppendCompact does;
// when no byte of it is one compaction changes (whitespace, '<', '>', '&', anything past
// ASCII), which is nearly always, it is copied as it is without a second reading.
kivext::Status appendCompactValue(std::string& out, std::string_view raw) {
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b >= 0x7F || c == '<' || c == '>' || c == '&') {
      return kivext::json::AppendCompact(out, raw);
    }
  }
  out += raw;
  return {};
}

std::string quoted(std::string_view s) {
  std::string out;
  kivext::json::AppendString(out, s);
  return out;
}

// Returns the key of a "requestId" (see Message::idKey), or nothing when it is no id.
std::optional<std::string> idKeyOf(std::string_view raw) {
  Reader r(raw);
  auto kind = r.Peek();
  if (!kind) return std::nullopt;
  if (*kind == Kind::kString) {
    std::string s;
    if (!r.ReadString(s)) return std::nullopt;
    return "s:" + s;
  }
  if (*kind == Kind::kNumber) {
    auto n = r.ReadInt();
    if (!n) return std::nullopt;
    return "n:" + std::to_string(*n);
  }
  return std::nullopt;
}

}  // namespace

Bridge::Bridge(ExtensionInfo info, std::size_t maxFrameBytes)
    : info_(std::move(info)), maxFrameBytes_(maxFrameBytes) {}

void Bridge::OnClientLine(std::string_view line, Output& out) {
  if (IsBlank(line)) return;
  if (IsBatch(line)) {
    handleBatch(line, out);
    return;
  }
  auto read = ReadMessage(line);
  if (auto* failure = std::get_if<ReadFailure>(&read)) {
    out.toClient.push_back(ErrorResponse(failure->id, failure->code, failure->message));
    return;
  }
  handle(std::get<Message>(read), 0, out);
}

void Bridge::handleBatch(std::string_view line, Output& out) {
  if (!BatchesAllowed(version_)) {
    const std::string why = version_.empty()
                                ? "batches are not accepted before initialization"
                                : "batches are not part of protocol version " + version_;
    out.toClient.push_back(ErrorResponse("null", kInvalidRequest, why));
    return;
  }
  auto split = SplitBatch(line);
  if (auto* failure = std::get_if<ReadFailure>(&split)) {
    out.toClient.push_back(ErrorResponse(failure->id, failure->code, failure->message));
    return;
  }
  const std::uint64_t id = ++lastBatch_;
  batches_[id];
  for (std::string_view element : std::get<std::vector<std::string_view>>(split)) {
    auto read = ReadMessage(element);
    if (auto* failure = std::get_if<ReadFailure>(&read)) {
      respond(id, ErrorResponse(failure->id, failure->code, failure->message), out);
      continue;
    }
    handle(std::get<Message>(read), id, out);
  }
  batches_[id].complete = true;
  flushBatch(id, out);
}

void Bridge::handle(const Message& msg, std::uint64_t batch, Output& out) {
  switch (msg.kind) {
    case Message::Kind::kRequest:
      request(msg, batch, out);
      return;
    case Message::Kind::kNotification:
      notification(msg, out);
      return;
    case Message::Kind::kResponse:
      // The bridge sends the client no requests, so no response is due to it.
      out.diagnostics.push_back("a response with id " + msg.id +
                                " came from the client, which was asked nothing; ignored");
      return;
  }
}

void Bridge::request(const Message& msg, std::uint64_t batch, Output& out) {
  const std::string& m = msg.method;
  if (m == "initialize") {
    initialize(msg, batch, out);
    return;
  }
  if (m == "ping") {
    respond(batch, ResultResponse(msg.id, "{}"), out);
    return;
  }
  if (!initialized()) {
    respond(batch,
            ErrorResponse(msg.id, kInvalidRequest,
                          "the server is not initialized: \"initialize\" must come first"),
            out);
    return;
  }
  if (byClientId_.contains(msg.idKey)) {
    respond(batch,
            ErrorResponse(msg.id, kInvalidRequest,
                          "the id " + msg.id + " is already in use by a request in flight"),
            out);
    return;
  }
  const std::optional<Params> params = Params::Read(msg.params);
  if (!params) {
    respond(batch, ErrorResponse(msg.id, kInvalidParams, "params must be an object"), out);
    return;
  }
  if (m == "tools/list") {
    respond(batch, ResultResponse(msg.id, ToolsListResult(info_.tools)), out);
  } else if (m == "tools/call") {
    callTool(msg, *params, batch, out);
  } else if (m == "prompts/list" && !info_.prompts.empty()) {
    respond(batch, ResultResponse(msg.id, PromptsListResult(info_.prompts)), out);
  } else if (m == "prompts/get" && !info_.prompts.empty()) {
    getPrompt(msg, batch, out);
  } else if (m == "logging/setLevel") {
    setLevel(msg, batch, out);
  } else {
    respond(batch, ErrorResponse(msg.id, kMethodNotFound, "method not found: " + quoted(m)), out);
  }
}

void Bridge::notification(const Message& msg, Output& out) {
  (void)out;
  if (msg.method == "notifications/cancelled") cancel(msg);
  // notifications/initialized and every other notification need nothing from the bridge.
}

void Bridge::initialize(const Message& msg, std::uint64_t batch, Output& out) {
  if (initialized()) {
    respond(batch, ErrorResponse(msg.id, kInvalidRequest, "the server is initialized already"),
            out);
    return;
  }
  auto params = Params::Read(msg.params);
  auto requested = params ? params->String("protocolVersion") : std::nullopt;
  if (!requested) {
    respond(batch,
            ErrorResponse(msg.id, kInvalidParams,
                          "initialize needs params with the string \"protocolVersion\""),
            out);
    return;
  }
  version_ = std::string(NegotiateVersion(*requested));
  if (auto client = params->Raw("clientInfo"); client) {
    if (auto info = Params::Read(*client); info) {
      clientName_ = info->String("name").value_or("");
      clientVersion_ = info->String("version").value_or("");
    }
  }
  respond(batch,
          ResultResponse(msg.id, InitializeResult(version_, info_.name, info_.version,
                                                  !info_.prompts.empty())),
          out);
}

void Bridge::setLevel(const Message& msg, std::uint64_t batch, Output& out) {
  auto level = Params::Read(msg.params)->String("level");
  const int rank = level ? LevelRank(*level) : -1;
  if (rank < 0) {
    respond(batch,
            ErrorResponse(msg.id, kInvalidParams,
                          "logging/setLevel needs \"level\": one of debug, info, notice, "
                          "warning, error, critical, alert, emergency"),
            out);
    return;
  }
  minLevel_ = rank;
  respond(batch, ResultResponse(msg.id, "{}"), out);
}

void Bridge::callTool(const Message& msg, const Params& params, std::uint64_t batch, Output& out) {
  auto name = params.String("name");
  if (!name) {
    respond(batch, ErrorResponse(msg.id, kInvalidParams, "tools/call needs the string \"name\""),
            out);
    return;
  }
  bool known = false;
  for (const auto& t : info_.tools) known = known || t.name == *name;
  if (!known) {
    respond(batch, ErrorResponse(msg.id, kInvalidParams, "unknown tool: " + quoted(*name)), out);
    return;
  }
  const auto argsKind = params.KindOf("arguments");
  if (argsKind && *argsKind != Kind::kNull && *argsKind != Kind::kObject) {
    respond(batch,
            ErrorResponse(msg.id, kInvalidParams, "tools/call: \"arguments\" must be an object"),
            out);
    return;
  }
  // The frame written in place, as the frame encoder lays it out (type, id, name, args), so
  // that the arguments are copied once and not wrapped in a record first.
  const std::string_view args =
      argsKind && *argsKind != Kind::kNull ? *params.Raw("arguments") : "{}";
  std::string line;
  line.reserve(args.size() + name->size() + 64);
  line += std::string_view(R"({"type":")");
  line += extproto::kTypeOf<extproto::ToolCallFromHost>;
  line += std::string_view(R"(","id":")");
  line += frameIdPrefix_ + std::to_string(lastFrameId_ + 1);
  line += std::string_view(R"(","name":)");
  kivext::json::AppendString(line, *name);
  line += std::string_view(R"(,"args":)");
  if (kivext::Status st = appendCompactValue(line, args); !st) {
    respond(
        batch,
        ErrorResponse(msg.id, kInternalError, "cannot encode the tool call: " + st.error().message),
        out);
    return;
  }
  line += '}';
  if (line.size() > maxFrameBytes_) {
    respond(batch,
            ResultResponse(msg.id,
                           ErrorToolResult("the call is not sent: its frame of " +
                                           std::to_string(line.size()) +
                                           " bytes is longer than the extension's line limit of " +
                                           std::to_string(maxFrameBytes_) + " bytes")),
            out);
    return;
  }
  send(msg, batch, Call::kTool, std::move(*name), {}, std::move(line), out);
}

void Bridge::getPrompt(const Message& msg, std::uint64_t batch, Output& out) {
  const auto params = *Params::Read(msg.params);
  auto name = params.String("name");
  if (!name) {
    respond(batch, ErrorResponse(msg.id, kInvalidParams, "prompts/get needs the string \"name\""),
            out);
    return;
  }
  const PromptInfo* prompt = nullptr;
  for (const auto& p : info_.prompts) {
    if (p.name == *name) prompt = &p;
  }
  if (prompt == nullptr) {
    respond(batch, ErrorResponse(msg.id, kInvalidParams, "unknown prompt: " + quoted(*name)), out);
    return;
  }
  auto frame = extproto::MakeFrame<extproto::CommandInvokedFromHost>();
  frame.Name = *name;
  if (auto kind = params.KindOf("arguments"); kind && *kind != Kind::kNull) {
    auto args = Params::Read(*params.Raw("arguments"));
    auto text = args ? args->String("args") : std::nullopt;
    if (!args || (args->Raw("args") && !text)) {
      respond(batch,
              ErrorResponse(msg.id, kInvalidParams,
                            "prompts/get: \"arguments\" must be an object of strings"),
              out);
      return;
    }
    if (text) frame.Args = *text;
  }
  frame.ID = frameIdPrefix_ + std::to_string(lastFrameId_ + 1);
  auto line = extproto::Encode(frame);
  if (!line) {
    respond(
        batch,
        ErrorResponse(msg.id, kInternalError, "cannot encode the command: " + line.error().message),
        out);
    return;
  }
  line->pop_back();
  if (line->size() > maxFrameBytes_) {
    respond(batch,
            ErrorResponse(msg.id, kInvalidParams,
                          "the command is not sent: its frame of " + std::to_string(line->size()) +
                              " bytes is longer than the extension's line limit of " +
                              std::to_string(maxFrameBytes_) + " bytes"),
            out);
    return;
  }
  send(msg, batch, Call::kPrompt, std::move(*name), prompt->description, std::move(*line), out);
}

bool Bridge::send(const Message& msg, std::uint64_t batch, Call call, std::string name,
                  std::string description, std::string line, Output& out) {
  if (!gone_.empty()) {
    respond(batch,
            ErrorResponse(msg.id, kInternalError,
                          "the extension " + gone_ + "; nothing can be sent to it"),
            out);
    return false;
  }
  const std::string frameId = frameIdPrefix_ + std::to_string(++lastFrameId_);
  Pending p;
  p.id = msg.id;
  p.idKey = msg.idKey;
  p.call = call;
  p.description = std::move(description);
  p.batch = batch;
  pending_.emplace(frameId, std::move(p));
  byClientId_.emplace(msg.idKey, frameId);
  if (batch != 0) ++batches_[batch].waiting;
  const std::string_view type = call == Call::kTool
                                    ? extproto::kTypeOf<extproto::ToolCallFromHost>
                                    : extproto::kTypeOf<extproto::CommandInvokedFromHost>;
  out.toExtension.push_back({frameId, std::move(line), type, std::move(name)});
  return true;
}

void Bridge::cancel(const Message& msg) {
  auto params = Params::Read(msg.params);
  auto raw = params ? params->Raw("requestId") : std::nullopt;
  auto key = raw ? idKeyOf(*raw) : std::nullopt;
  if (!key) return;
  auto it = byClientId_.find(*key);
  if (it == byClientId_.end()) return;  // answered already, or never sent: nothing to drop
  pending_[it->second].cancelled = true;
}

void Bridge::OnExtensionFrame(std::string_view type, std::string_view id, std::string_view line,
                              Output& out) {
  if (type == extproto::kTypeOf<extproto::NotifyFromExt>) {
    notify(line, out);
    return;
  }
  const bool toolResult = type == extproto::kTypeOf<extproto::ToolResultFromExt>;
  const bool commandResponse = type == extproto::kTypeOf<extproto::CommandResponseFromExt>;
  // Panel renders, intercept answers and the rest have no MCP counterpart.
  if (!toolResult && !commandResponse) return;
  auto it = pending_.find(std::string(id));
  if (it == pending_.end()) {
    out.diagnostics.push_back(std::string(type) + " for id " + quoted(id) +
                              ", which no request in flight has; dropped");
    return;
  }
  const Pending& p = it->second;
  const std::string frameId = it->first;
  std::string response;
  if (p.call == Call::kTool && toolResult) {
    // Decoded for its faults alone: the result is made from the line, so that no member of
    // a content block is lost.
    // Frames of this process's own encoder decode; the check is for another program's.
    kivext::Status decoded;
    if (!trustFrames_) {
      if (auto d = extproto::Decode<extproto::ToolResultFromExt>(line); !d) decoded = d.error();
    }
    auto result = decoded ? CallToolResult(line) : kivext::Result<std::string>(decoded.error());
    response = result ? ResultResponse(p.id, *result)
                      : ErrorResponse(p.id, kInternalError,
                                      "the extension's tool_result could not be read: " +
                                          result.error().message);
  } else if (p.call == Call::kPrompt && commandResponse) {
    auto reply = extproto::Decode<extproto::CommandResponseFromExt>(line);
    if (!reply) {
      response = ErrorResponse(
          p.id, kInternalError,
          "the extension's command_response could not be read: " + reply.error().message);
    } else if (auto result = GetPromptResult(*reply, p.description); result) {
      response = ResultResponse(p.id, *result);
    } else {
      response = ErrorResponse(p.id, kInternalError, result.error().message);
    }
  } else {
    response = ErrorResponse(p.id, kInternalError,
                             "the extension answered with a " + std::string(type) +
                                 " frame, which does not answer this request");
  }
  finish(frameId, std::move(response), out);
}

void Bridge::notify(std::string_view line, Output& out) {
  auto frame = extproto::Decode<extproto::NotifyFromExt>(line);
  if (!frame) return;  // the host model has reported it
  const std::string_view level = LevelOfNotify(frame->Level);
  if (!initialized()) {
    out.diagnostics.push_back("notify before initialization (" + std::string(level) +
                              "): " + frame->Message);
    return;
  }
  if (LevelRank(level) < minLevel_) return;
  out.toClient.push_back(
      Notification("notifications/message", LogMessageParams(level, info_.name, frame->Message)));
}

void Bridge::OnFrameDropped(std::string_view type, std::string_view id, std::size_t bytes,
                            std::size_t limit, Output& out) {
  const bool reply = type == extproto::kTypeOf<extproto::ToolResultFromExt> ||
                     type == extproto::kTypeOf<extproto::CommandResponseFromExt>;
  const std::string tail = " of " + std::to_string(bytes) + " bytes is longer than the limit of " +
                           std::to_string(limit) + " bytes; it was dropped";
  if (auto it = pending_.find(std::string(id)); !id.empty() && it != pending_.end()) {
    if (!type.empty() && !reply) return;
    finish(it->first, ErrorResponse(it->second.id, kInternalError, "the extension's reply" + tail),
           out);
    return;
  }
  // Another frame, or a reply to nothing in flight.
  if (!type.empty() && (!reply || !id.empty())) return;
  std::vector<std::string> ids;
  ids.reserve(pending_.size());
  for (const auto& [frameId, p] : pending_) ids.push_back(frameId);
  for (const auto& frameId : ids) {
    finish(frameId,
           ErrorResponse(pending_.at(frameId).id, kInternalError,
                         "a frame from the extension, which may have been the reply," + tail),
           out);
  }
}

void Bridge::OnSendFailed(std::string_view frameId, std::string_view why, Output& out) {
  auto it = pending_.find(std::string(frameId));
  if (it == pending_.end()) return;
  finish(it->first, ErrorResponse(it->second.id, kInternalError, why), out);
}

void Bridge::OnExtensionGone(std::string_view why, Output& out) {
  gone_ = std::string(why);
  std::vector<std::string> ids;
  ids.reserve(pending_.size());
  for (const auto& [frameId, p] : pending_) ids.push_back(frameId);
  for (const auto& frameId : ids) {
    const auto& p = pending_.at(frameId);
    finish(frameId,
           ErrorResponse(p.id, kInternalError,
                         "the extension " + std::string(why) + " before it answered"),
           out);
  }
}

void Bridge::finish(const std::string& frameId, std::string response, Output& out) {
  auto it = pending_.find(frameId);
  Pending p = std::move(it->second);
  pending_.erase(it);
  byClientId_.erase(p.idKey);
  if (p.batch != 0) {
    Batch& b = batches_[p.batch];
    --b.waiting;
    if (!p.cancelled) b.responses.push_back(std::move(response));
    flushBatch(p.batch, out);
    return;
  }
  if (!p.cancelled) out.toClient.push_back(std::move(response));
}

void Bridge::respond(std::uint64_t batch, std::string response, Output& out) {
  if (batch == 0) {
    out.toClient.push_back(std::move(response));
  } else {
    batches_[batch].responses.push_back(std::move(response));
  }
}

void Bridge::flushBatch(std::uint64_t batch, Output& out) {
  auto it = batches_.find(batch);
  if (it == batches_.end() || !it->second.complete || it->second.waiting > 0) return;
  const auto& responses = it->second.responses;
  // A batch of notifications alone gets no answer at all.
  if (!responses.empty()) {
    std::string line = "[";
    for (std::size_t i = 0; i < responses.size(); ++i) {
      if (i > 0) line += ',';
      line += responses[i];
    }
    line += ']';
    out.toClient.push_back(std::move(line));
  }
  batches_.erase(it);
}

}  // namespace kivext::mcp
