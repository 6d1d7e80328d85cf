/*
 * Carries MCP requests from a client to an extension and the answers back, doing no input or
 * output itself: calls append to an Output of client messages, extension frames and diagnostics. A
 * client line is split, checked and either answered at once or sent on as a numbered frame, kept
 * in pending_ until a reply, a failed send or the extension's end finishes it. byClientId_ finds
 * the same entry from the client's id, batches_ holds answers back until a whole batch is done,
 * and questions_ keeps what the extension asked the client. Apart from "ping", requests need a
 * successful "initialize" first.
 */
#include "bridge.hpp"

#include <algorithm>
#include <charconv>
#include <forward_list>
#include <optional>
#include <utility>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

#include "extproto/extproto.hpp"
#include "extproto/mcp_request_frames.hpp"
#include "extproto/record_tables.hpp"
#include "extproto/resource_records.hpp"
#include "params.hpp"

namespace kivext::mcp {

using kivext::json::Kind;
using kivext::json::Reader;

namespace {

// Functions marked [[gnu::hot]] are the ones every call runs through: the compiler places them
// together, so that a call's code spans fewer instruction-cache lines.

// Appends the raw value of a message, which is one valid JSON value, as AppendCompact does;
// when no byte of it is one compaction changes (whitespace, '<', '>', '&', anything past
// ASCII), which is nearly always, it is copied as it is without a second reading.
[[gnu::hot]] kivext::Status appendCompactValue(std::string& out, std::string_view raw) {
  for (const char c : raw) {
    // The cast makes a byte past ASCII 0x80 or more whether plain char is signed or not. The test
    // does not know strings from structure: {"a":1} is copied as it is, while {"a":"b c"} takes
    // the slower way for the space in its string, which costs time but changes no result.
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b >= 0x7F || c == '<' || c == '>' || c == '&') {
      return kivext::json::AppendCompact(out, raw);
    }
  }
  out += raw;
  return {};
}

// The helpers that build an error's text are kept out of line and marked cold: a call that
// goes well runs none of them, and its path stays small.
[[gnu::cold, gnu::noinline]] std::string quoted(std::string_view s) {
  std::string out;
  kivext::json::AppendString(out, s);
  return out;
}

// Returns the key of a "requestId" (see Message::idKey), or nothing when it is no id.
std::optional<std::string> idKeyOf(std::string_view raw) {
  Reader r(raw);
  return IdKeyOf(r);
}

// A number as JSON writes it.
std::string number(double v) {
  kivext::json::Writer w;
  w.Double(v);
  return w.take();
}

[[gnu::cold, gnu::noinline]] RpcError rpcError(int code, std::string message) {
  return RpcError{code, std::move(message)};
}

[[gnu::cold, gnu::noinline]] RpcError invalidParams(std::string message) {
  return RpcError{kInvalidParams, std::move(message)};
}

[[gnu::cold, gnu::noinline]] RpcError internal(std::string message) {
  return RpcError{kInternalError, std::move(message)};
}

// The subject comes first in the sentence, so callers pass words such as "the call". callTool puts
// the text in a tool result, the prompt handlers in an RPC error.
[[gnu::cold, gnu::noinline]] std::string tooLong(std::string_view what, std::size_t bytes,
                                                 std::size_t limit) {
  return std::string(what) + " is not sent: its frame of " + std::to_string(bytes) +
         " bytes is longer than the extension's line limit of " + std::to_string(limit) + " bytes";
}

}  // namespace

// A method the bridge answers: anyTime ones also before "initialize" and with ids in use;
// withPrompts ones only for an extension that has commands, withResources ones for one with a
// resource or template, withCompletions ones for one with a completer.
struct Bridge::Method {
  std::string_view name;
  Handled (Bridge::*handle)(const Request&);
  // Such a method is also run before the params check, so its handler must cope with a null
  // req.params, as initialize does.
  bool anyTime = false;
  bool withPrompts = false;
  bool withResources = false;
  bool withCompletions = false;
};

// The flags are positional: {..., false, true} sets withPrompts and leaves anyTime off. request
// reads the table to its end and would keep the last match, so names must stay distinct, while the
// order of the rows has no effect.
const Bridge::Method Bridge::kMethods[] = {
    {"tools/call", &Bridge::callTool},
    {"tools/list", &Bridge::toolsList},
    {"ping", &Bridge::ping, true},
    {"initialize", &Bridge::initialize, true},
    {"prompts/get", &Bridge::getPrompt, false, true},
    {"prompts/list", &Bridge::promptsList, false, true},
    {"logging/setLevel", &Bridge::setLevel},
    {"resources/list", &Bridge::resourcesList, false, false, true},
    {"resources/templates/list", &Bridge::templatesList, false, false, true},
    {"resources/read", &Bridge::readResource, false, false, true},
    {"resources/subscribe", &Bridge::subscribe, false, false, true},
    {"resources/unsubscribe", &Bridge::unsubscribe, false, false, true},
    {"completion/complete", &Bridge::complete, false, false, false, true},
};

// A frame that answers a request, and the kind of request it answers.
struct Bridge::ReplyKind {
  std::string_view type;
  // OnExtensionFrame compares this with the call stored in Pending; a reply of the wrong kind ends
  // the request with an internal error instead of being read.
  Call answers;
  // A const method that only turns the line into an answer. Removing the request and writing the
  // response are left to finish, so a reader can fail at any point without leaving state half
  // changed.
  Answer (Bridge::*read)(const Pending&, std::string_view line) const;
};

const Bridge::ReplyKind Bridge::kReplyKinds[] = {
    {extproto::kTypeOf<extproto::ToolResultFromExt>, Call::kTool, &Bridge::toolResult},
    {extproto::kTypeOf<extproto::McpToolResultFromExt>, Call::kTool, &Bridge::toolResult},
    {extproto::kTypeOf<extproto::CommandResponseFromExt>, Call::kPrompt, &Bridge::commandResponse},
    {extproto::kTypeOf<extproto::ResourceContentsFromExt>, Call::kResource,
     &Bridge::resourceContents},
    {extproto::kTypeOf<extproto::CompletionFromExt>, Call::kCompletion, &Bridge::completion},
};

Bridge::Bridge(ExtensionInfo info, std::size_t maxFrameBytes)
    : info_(std::move(info)), maxFrameBytes_(maxFrameBytes) {}

[[gnu::hot]] void Bridge::OnClientLine(std::string_view line, Output& out) {
  if (IsBlank(line)) return;
  if (IsBatch(line)) {
    handleBatch(line, out);
    return;
  }
  // Batch number 0 means "alone on its line": send, takeReply, finish and respond all test for it.
  element(line, 0, out);
}

void Bridge::handleBatch(std::string_view line, Output& out) {
  if (!BatchesAllowed(version_)) {
    // version_ stays empty until initialize accepts a request, which is why emptiness picks the
    // wording here.
    const std::string why = version_.empty()
                                ? "batches are not accepted before initialization"
                                : "batches are not part of protocol version " + version_;
    respond(0, "null", RpcError{kInvalidRequest, why}, out);
    return;
  }
  auto split = SplitBatch(line);
  if (auto* failure = std::get_if<ReadFailure>(&split)) {
    // A batch that cannot be split gets one plain error and no array, hence batch 0; none of its
    // elements is run.
    respond(0, failure->id, RpcError{failure->code, std::move(failure->message)}, out);
    return;
  }
  const std::uint64_t id = ++lastBatch_;
  // Creates the entry before any element runs, since respond and send both write to it.
  batches_[id];
  for (std::string_view text : std::get<std::vector<std::string_view>>(split)) {
    element(text, id, out);
  }
  // Set only after the last element, so that flushBatch cannot send a partial array. Take a batch
  // of a ping and a tools/call: the ping's response is stored, waiting is 1 and the flush below
  // does nothing; the tool's reply brings waiting to 0, and finish then sends both, the ping
  // first.
  batches_[id].complete = true;
  flushBatch(id, out);
}

// One message, alone on its line or in a batch: every request is answered here, whatever
// its handler came to, unless it went to the extension.
[[gnu::hot]] void Bridge::element(std::string_view text, std::uint64_t batch, Output& out) {
  auto read = ReadMessage(text);
  Handled answer;
  std::string_view id = "null";
  if (auto* failure = std::get_if<ReadFailure>(&read)) {
    answer = rpcError(failure->code, std::move(failure->message));
    id = failure->id;
  } else {
    Message& msg = std::get<Message>(read);
    switch (msg.kind) {
      case Message::Kind::kRequest: {
        // Lives only for this case, and Request holds a mere pointer to it, so whatever a request
        // needs after its handler returns must be copied, as send does into Pending. Params that
        // are no object give a null pointer.
        const std::optional<Params> params = Params::Of(msg);
        answer = request(Request{msg, params ? &*params : nullptr, batch, out});
        id = msg.id;
        break;
      }
      case Message::Kind::kNotification:
        notification(msg, out);
        break;
      case Message::Kind::kResponse:
        // The whole text goes along because clientResponse takes "result" or "error" out of it.
        clientResponse(msg, text, out);
        break;
    }
  }
  // Empty for notifications, for the client's own responses and for requests now waiting on the
  // extension; finish or takeReply deals with the last of these later.
  if (answer) respond(batch, id, *answer, out);
}

[[gnu::hot]] Bridge::Handled Bridge::request(const Request& req) {
  const std::string& name = req.msg.method;
  const Method* method = nullptr;
  for (const Method& m : kMethods) {
    // Worked out from info_ at each request, not once at the start, so the first prompt added
    // makes the prompt methods available. Until then prompts/list ends as an unknown method, the
    // same as a misspelt name.
    const bool offered =
        (!m.withPrompts || !info_.prompts.empty()) &&
        (!m.withResources || !info_.resources.empty() || !info_.templates.empty()) &&
        (!m.withCompletions || !info_.completers.empty());
    if (m.name == name && offered) method = &m;
  }
  if (method != nullptr && method->anyTime) return (this->*method->handle)(req);
  if (!initialized()) {
    return rpcError(kInvalidRequest,
                    "the server is not initialized: \"initialize\" must come first");
  }
  // Two requests in flight under one id could not be told apart by a cancellation, and send's
  // emplace into byClientId_ would keep the first entry only. A cancelled request still counts
  // until its reply has come, since its entry stays until then.
  if (byClientId_.contains(req.msg.idKey)) {
    return rpcError(kInvalidRequest,
                    "the id " + req.msg.id + " is already in use by a request in flight");
  }
  // The handlers called below dereference req.params without a test, so this check must stay ahead
  // of them. It also comes before the unknown-method answer: an unknown name with an array as
  // params is reported for its params.
  if (req.params == nullptr) return invalidParams("params must be an object");
  if (method == nullptr) return rpcError(kMethodNotFound, "method not found: " + quoted(name));
  return (this->*method->handle)(req);
}

void Bridge::notification(const Message& msg, Output& out) {
  if (msg.method == "notifications/cancelled") cancel(msg, out);
  // notifications/initialized and every other notification need nothing from the bridge.
}

Bridge::Handled Bridge::initialize(const Request& req) {
  if (initialized()) return RpcError{kInvalidRequest, "the server is initialized already"};
  // This method may run with null params, which end here as a missing version; past the check
  // below, req.params is known to be set.
  auto requested = req.params ? req.params->String("protocolVersion") : std::nullopt;
  if (!requested) {
    return invalidParams("initialize needs params with the string \"protocolVersion\"");
  }
  // Assigned only once the request has proved usable, so a refused "initialize" leaves the version
  // empty and the client can try again.
  version_ = std::string(NegotiateVersion(*requested));
  // Capabilities are optional and read leniently: a member that is missing or no object leaves the
  // feature off, and a question that needs it is later refused in clientRequest.
  if (auto caps = req.params->Raw("capabilities"); caps) {
    if (auto c = Params::Read(*caps); c) {
      clientSamples_ = c->KindOf("sampling") == Kind::kObject;
      // Form mode is what the extension asks in: an empty object offers it, and so does one
      // that names it; one that names only other modes does not.
      if (c->KindOf("elicitation") == Kind::kObject) {
        // {} and {"form":{}} give true, {"url":{}} gives false, and {"form":{},"url":{}} gives
        // true. The Raw just read cannot be empty, as KindOf has found an object there.
        auto modes = Params::Read(*c->Raw("elicitation"));
        clientElicits_ = modes && (modes->Raw("form") || !modes->Raw("url"));
      }
    }
  }
  if (auto client = req.params->Raw("clientInfo"); client) {
    if (auto info = Params::Read(*client); info) {
      clientName_ = info->String("name").value_or("");
      clientVersion_ = info->String("version").value_or("");
    }
  }
  ServerFeatures features;
  // The members keep what this client was told, which may differ from info_ once the lists change.
  features.prompts = announcedPrompts_ = !info_.prompts.empty();
  features.resources = announcedResources_ = !info_.resources.empty() || !info_.templates.empty();
  features.completions = !info_.completers.empty();
  features.listChanged = info_.listChanged;
  features.instructions = info_.instructions;
  return RpcResult{InitializeResult(version_, info_.name, info_.version, features)};
}

Bridge::Handled Bridge::ping(const Request&) {
  return RpcResult{"{}"};
}

Bridge::Handled Bridge::toolsList(const Request&) {
  // Built anew from info_ for every request and sent whole; the params, and so a cursor in them,
  // are not looked at.
  return RpcResult{ToolsListResult(info_.tools)};
}

Bridge::Handled Bridge::promptsList(const Request&) {
  return RpcResult{PromptsListResult(info_.prompts)};
}

Bridge::Handled Bridge::setLevel(const Request& req) {
  auto level = req.params->String("level");
  // A missing level and an unknown name both come out negative and are refused, leaving minLevel_
  // as it was. The rank stored below is the threshold notify compares each message with.
  const int rank = level ? LevelRank(*level) : -1;
  if (rank < 0) {
    return invalidParams(
        "logging/setLevel needs \"level\": one of debug, info, notice, warning, error, "
        "critical, alert, emergency");
  }
  minLevel_ = rank;
  return RpcResult{"{}"};
}

[[gnu::hot]] Bridge::Handled Bridge::callTool(const Request& req) {
  const Params& params = *req.params;
  auto name = params.String("name");
  if (!name) return invalidParams("tools/call needs the string \"name\"");
  bool known = false;
  for (const auto& t : info_.tools) known = known || t.name == *name;
  if (!known) return invalidParams("unknown tool: " + quoted(*name));
  // Missing and null arguments both become {}, so the extension receives an object in every case;
  // an array, string or number is refused here.
  const auto argsKind = params.KindOf("arguments");
  if (argsKind && *argsKind != Kind::kNull && *argsKind != Kind::kObject) {
    return invalidParams("tools/call: \"arguments\" must be an object");
  }
  const std::string_view args =
      argsKind && *argsKind != Kind::kNull ? *params.Raw("arguments") : "{}";
  // Only a preview of the number: send advances lastFrameId_ to the same value. No other send may
  // come between the two, and a call refused before send uses no number up.
  std::string frameId = nextFrameId();
  // In this mode the queued line holds the compact arguments alone, not a frame; the id, type and
  // name travel beside it in the same toExtension entry.
  if (callRecords_) {
    std::string compact;
    compact.reserve(args.size());
    if (kivext::Status st = appendCompactValue(compact, args); !st) {
      return internal("cannot encode the tool call: " + st.error().message);
    }
    // The line the record stands for, as long as the frame encoder would write it.
    std::string quotedName;
    kivext::json::AppendString(quotedName, *name);
    // The literal is the 35 bytes of fixed text in the frame written further down, and the two
    // must change together. With an id of 5 bytes, the name "ls" (4 with its quotes) and {} as
    // arguments, the sum is 35 + 5 + 4 + 2 = 46, plus the length of the type.
    const std::size_t bytes = std::string_view(R"({"type":"","id":"","name":,"args":})").size() +
                              extproto::kTypeOf<extproto::ToolCallFromHost>.size() +
                              frameId.size() + quotedName.size() + compact.size();
    // A frame of exactly maxFrameBytes_ still goes. Both ways of sending must refuse the same
    // calls, so the test and its answer match the ones for the written frame below.
    if (bytes > maxFrameBytes_) {
      return RpcResult{ErrorToolResult(tooLong("the call", bytes, maxFrameBytes_))};
    }
    // Read after the size check, so a call that is refused for its length adds no diagnostic about
    // its token.
    std::string token = progressTokenOf(params, req.msg, req.out);
    Handled sent =
        send(req, Call::kTool, std::move(frameId), std::move(*name), {}, std::move(compact));
    // An empty Handled means that send has made a pending entry. After a refusal there is none for
    // this call, and lastSent must not be used.
    if (!sent && !token.empty()) lastSent()->progressToken = std::move(token);
    return sent;
  }
  // The frame written in place, as the frame encoder lays it out (type, id, name, args), so
  // that the arguments are copied once and not wrapped in a record first.
  std::string line;
  // 64 bytes are an allowance for the fixed text, type and id; the string simply grows when that
  // or the name's escapes need more.
  line.reserve(args.size() + name->size() + 64);
  line += std::string_view(R"({"type":")");
  line += extproto::kTypeOf<extproto::ToolCallFromHost>;
  line += std::string_view(R"(","id":")");
  line += frameId;
  line += std::string_view(R"(","name":)");
  kivext::json::AppendString(line, *name);
  line += std::string_view(R"(,"args":)");
  if (kivext::Status st = appendCompactValue(line, args); !st) {
    return internal("cannot encode the tool call: " + st.error().message);
  }
  line += '}';
  if (line.size() > maxFrameBytes_) {
    // A tool's failure the model can read, not the protocol's.
    return RpcResult{ErrorToolResult(tooLong("the call", line.size(), maxFrameBytes_))};
  }
  std::string token = progressTokenOf(params, req.msg, req.out);
  Handled sent = send(req, Call::kTool, std::move(frameId), std::move(*name), {}, std::move(line));
  if (!sent && !token.empty()) lastSent()->progressToken = std::move(token);
  return sent;
}

Bridge::Handled Bridge::getPrompt(const Request& req) {
  const Params& params = *req.params;
  auto name = params.String("name");
  if (!name) return invalidParams("prompts/get needs the string \"name\"");
  const PromptInfo* prompt = nullptr;
  for (const auto& p : info_.prompts) {
    if (p.name == *name) prompt = &p;
  }
  if (prompt == nullptr) return invalidParams("unknown prompt: " + quoted(*name));
  // A prompt with named arguments is sent as another type of frame. What follows serves commands
  // that take one piece of text, passed by the client as the argument "args".
  if (prompt->declared) return getDeclaredPrompt(req, *prompt);
  auto frame = extproto::MakeFrame<extproto::CommandInvokedFromHost>();
  frame.Name = *name;
  if (auto kind = params.KindOf("arguments"); kind && *kind != Kind::kNull) {
    auto args = Params::Read(*params.Raw("arguments"));
    // {"args":"x y"} passes on "x y" and {} leaves frame.Args untouched. {"args":5} is refused,
    // since the member exists but is no string, and so are arguments that are no object. Other
    // members are ignored.
    auto text = args ? args->String("args") : std::nullopt;
    if (!args || (args->Raw("args") && !text)) {
      return invalidParams("prompts/get: \"arguments\" must be an object of strings");
    }
    if (text) frame.Args = *text;
  }
  frame.ID = nextFrameId();
  auto line = extproto::Encode(frame);
  if (!line) return internal("cannot encode the command: " + line.error().message);
  // Takes off the terminator that Encode leaves, so that the line ends at its closing brace and
  // its length is measured as in callTool.
  line->pop_back();
  if (line->size() > maxFrameBytes_) {
    return invalidParams(tooLong("the command", line->size(), maxFrameBytes_));
  }
  std::string frameId = std::move(frame.ID);
  std::string token = progressTokenOf(params, req.msg, req.out);
  // The description is copied into Pending because commandResponse needs it when the reply comes,
  // and the list of prompts may have changed by then.
  Handled sent = send(req, Call::kPrompt, std::move(frameId), std::move(*name), prompt->description,
                      std::move(*line));
  if (!sent && !token.empty()) lastSent()->progressToken = std::move(token);
  return sent;
}

Bridge::Pending* Bridge::lastSent() {
  // The result of find is not tested, so this is valid only directly after a send that returned
  // nothing, while the entry for lastFrameId_ is sure to be there.
  return &pending_.find(lastFrameId_)->second;
}

[[gnu::hot]] std::string Bridge::progressTokenOf(const Params& params, const Message& msg,
                                                 Output& out) const {
  // Returns the token as JSON text, not as its value, so that progress can write it back
  // unchanged: the string abc keeps its quotes. An empty return can thus mean "no token" without
  // doubt, because even an empty string token is two bytes long.
  auto meta = params.Raw("_meta");
  if (!meta) return {};
  auto members = Params::Read(*meta);
  auto raw = members ? members->Raw("progressToken") : std::nullopt;
  if (!raw) return {};
  Reader r(*raw);
  auto kind = r.Peek();
  if (kind && *kind == Kind::kNull) return {};
  std::string token;
  if (kind && *kind == Kind::kString) {
    if (!kivext::json::AppendCompact(token, *raw)) token.clear();
  } else if (kind && *kind == Kind::kNumber) {
    // An integer: a whole number as JSON writes one, without fraction or exponent.
    auto whole = r.ReadWhole();
    // 5 is accepted, while 5.0 and 5e0 are refused although they are whole in value: the token
    // must go back to the client exactly as it was written.
    if (whole && raw->find_first_of(".eE") == std::string_view::npos) {
      (void)kivext::json::AppendCompact(token, *raw);
    }
  }
  // A bad token does not fail the request; it runs as usual, only without progress.
  if (token.empty()) {
    out.diagnostics.push_back("the progress token of request " + msg.id +
                              " is neither a string nor an integer; no progress is sent for it");
  }
  return token;
}

// A prompt with named arguments: each must be a string, the required ones present; the
// arguments it does not name are ignored, as clients may send more than a prompt takes.
Bridge::Handled Bridge::getDeclaredPrompt(const Request& req, const PromptInfo& prompt) {
  // Starts as an empty set and not as nullopt, so that a request without arguments runs through
  // the same loop: optional arguments are skipped and the first required one is reported by name.
  std::optional<Params> args = Params();
  if (auto kind = req.params->KindOf("arguments"); kind && *kind != Kind::kNull) {
    args = Params::Read(*req.params->Raw("arguments"));
    if (!args) return invalidParams("prompts/get: \"arguments\" must be an object of strings");
  }
  auto frame = extproto::MakeFrame<extproto::McpPromptGetFromClient>();
  frame.Name = prompt.name;
  // Walks the declared arguments, not the client's, so the frame lists them in declared order and
  // leaves out those that were not given.
  for (const kivext::PromptArgument& a : prompt.arguments) {
    auto kind = args->KindOf(a.Name);
    if (!kind || *kind == Kind::kNull) {
      if (a.Required)
        return invalidParams("prompts/get: " + kivext::MissingArgumentMessage(a.Name));
      continue;
    }
    auto value = args->String(a.Name);
    if (!value) {
      return invalidParams("prompts/get: argument " + quoted(a.Name) + " must be a string");
    }
    frame.Arguments.push_back({a.Name, std::move(*value)});
  }
  frame.ID = nextFrameId();
  auto line = extproto::Encode(frame);
  if (!line) return internal("cannot encode the prompt: " + line.error().message);
  line->pop_back();
  if (line->size() > maxFrameBytes_) {
    return invalidParams(tooLong("the prompt", line->size(), maxFrameBytes_));
  }
  std::string frameId = std::move(frame.ID);
  std::string token = progressTokenOf(*req.params, req.msg, req.out);
  // The type is passed explicitly, because send would otherwise label a kPrompt call as a plain
  // command.
  Handled sent =
      send(req, Call::kPrompt, std::move(frameId), std::move(frame.Name), prompt.description,
           std::move(*line), extproto::kTypeOf<extproto::McpPromptGetFromClient>);
  if (!sent && !token.empty()) lastSent()->progressToken = std::move(token);
  return sent;
}

[[gnu::hot]] std::string Bridge::nextFrameId() const {
  // Does not advance the counter, so calling it twice gives the same id; the number is taken in
  // send.
  return frameIdPrefix_ + std::to_string(lastFrameId_ + 1);
}

std::optional<std::uint64_t> Bridge::frameNumber(std::string_view frameId) const {
  // The inverse of nextFrameId. After the prefix, "12" gives 12, while "012", "12x", "-1", an
  // empty rest and a number too large for 64 bits give nothing. With one spelling per number, no
  // altered id can reach a pending request.
  if (!frameId.starts_with(frameIdPrefix_)) return std::nullopt;
  frameId.remove_prefix(frameIdPrefix_.size());
  std::uint64_t n = 0;
  const char* end = frameId.data() + frameId.size();
  auto [ptr, ec] = std::from_chars(frameId.data(), end, n);
  // Only the spelling nextFrameId gives: no sign, no leading zero.
  if (ec != std::errc() || ptr != end || frameId.empty() || frameId[0] == '0') return std::nullopt;
  return n;
}

[[gnu::hot]] Bridge::Handled Bridge::send(const Request& req, Call call, std::string frameId,
                                          std::string name, std::string description,
                                          std::string line, std::string_view type) {
  // Tested before any state changes, so a refused request leaves nothing pending and element
  // answers it at once.
  if (!gone_.empty()) return internal("the extension " + gone_ + "; nothing can be sent to it");
  const std::uint64_t frame = ++lastFrameId_;
  Pending p;
  p.id = req.msg.id;
  p.idKey = req.msg.idKey;
  p.call = call;
  p.description = std::move(description);
  p.batch = req.batch;
  pending_.emplace(frame, std::move(p));
  byClientId_.emplace(req.msg.idKey, frame);
  // Balanced by the decrement in finish; while the count is above 0 the batch's array is held
  // back.
  if (req.batch != 0) ++batches_[req.batch].waiting;
  if (type.empty()) {
    type = extproto::kTypeOf<extproto::ToolCallFromHost>;
    if (call == Call::kPrompt) type = extproto::kTypeOf<extproto::CommandInvokedFromHost>;
    if (call == Call::kResource) type = extproto::kTypeOf<extproto::ResourceReadFromHost>;
    if (call == Call::kCompletion) type = extproto::kTypeOf<extproto::CompleteFromHost>;
  }
  // The empty return below tells element that no answer is due yet.
  req.out.toExtension.push_back({std::move(frameId), std::move(line), type, std::move(name)});
  return std::nullopt;
}

void Bridge::cancel(const Message& msg, Output& out) {
  auto params = Params::Read(msg.params);
  auto raw = params ? params->Raw("requestId") : std::nullopt;
  // Gives the key in the form byClientId_ uses. A cancellation without a readable id is ignored
  // without a word, as a notification has no answer to carry an error.
  auto key = raw ? idKeyOf(*raw) : std::nullopt;
  if (!key) return;
  auto it = byClientId_.find(*key);
  if (it == byClientId_.end()) return;  // answered already, or never sent: nothing to drop
  cancelFrame(it->second, out);
}

// The reply is still dropped when it comes; the extension, when it takes private frames, is
// told, so that its handler can stop and its questions stop waiting.
void Bridge::cancelFrame(std::uint64_t frame, Output& out) {
  // Callers pass only numbers that are in pending_; for another one the subscript would create an
  // empty request.
  Pending& p = pending_[frame];
  if (p.cancelled) return;
  // The entry stays in both maps until a reply or failure reaches finish, which then clears it
  // without a response. Until that happens the client's id remains in use, and a batch that holds
  // the request cannot be sent.
  p.cancelled = true;
  if (!privateFrames_) return;
  std::string id = frameIdPrefix_ + std::to_string(frame);
  std::string line = extproto::EncodeMcpCancelled({id});
  out.toExtension.push_back({std::move(id), std::move(line), extproto::kMcpCancelledType, {}});
}

void Bridge::OnClientGone(std::string_view why, Output& out) {
  std::vector<std::uint64_t> frames;
  for (const auto& [frame, p] : pending_) frames.push_back(frame);
  // Frame numbers grow with each send, so sorting them gives the order of sending, which the map's
  // own order need not be.
  std::sort(frames.begin(), frames.end());
  for (const std::uint64_t frame : frames) cancelFrame(frame, out);
  // The numbers are copied first because the loop below erases from questions_ as it goes.
  std::vector<std::uint64_t> open;
  for (const auto& [n, q] : questions_) open.push_back(n);
  std::sort(open.begin(), open.end());
  for (const std::uint64_t n : open) {
    Question q = std::move(questions_[n]);
    questions_.erase(n);
    refuseQuestion(q.extensionId, kInternalError, "the client " + std::string(why), out);
  }
}

// What a question needs of the client: the capability it must have announced.
namespace {
struct QuestionKind {
  std::string_view method;
  std::string_view capability;
};
constexpr QuestionKind kQuestionKinds[] = {
    {"elicitation/create", "elicitation"},
    {"sampling/createMessage", "sampling"},
};
}  // namespace

void Bridge::clientRequest(std::string_view line, Output& out) {
  auto q = extproto::DecodeMcpClientRequest(line);
  if (!q) return;  // the runtime's own frames always decode
  // A question's id is the frame id of the request it belongs to, then '#', then a part that is
  // not read here. Without a '#' there is no owner, and the question is refused like one whose
  // request has ended.
  const std::size_t hash = q->ID.find('#');
  const auto frame = hash == std::string::npos
                         ? std::nullopt
                         : frameNumber(std::string_view(q->ID).substr(0, hash));
  auto it = frame ? pending_.find(*frame) : pending_.end();
  // Each refusal from here on is sent back as an answer, so that the handler that asked does not
  // go on waiting.
  if (it == pending_.end() || it->second.cancelled) {
    refuseQuestion(q->ID, kInvalidRequest, "the request it was asked for is no longer in flight",
                   out);
    return;
  }
  const QuestionKind* kind = nullptr;
  for (const QuestionKind& k : kQuestionKinds) {
    if (k.method == q->Method) kind = &k;
  }
  if (kind == nullptr) {
    refuseQuestion(q->ID, kMethodNotFound,
                   "no question of the client is called " + quoted(q->Method), out);
    return;
  }
  // Every capability but "elicitation" is taken as sampling, so a row with a third one in
  // kQuestionKinds needs its own flag here.
  const bool can = kind->capability == "elicitation" ? clientElicits_ : clientSamples_;
  if (!can) {
    refuseQuestion(q->ID, kMethodNotFound,
                   "the client did not announce the " + std::string(kind->capability) +
                       " capability, so it cannot be asked " + quoted(q->Method),
                   out);
    return;
  }
  // Compared before the new entry goes in: with kMaxOpenQuestions already open the next is
  // refused, so the map never grows past that number.
  if (questions_.size() >= kMaxOpenQuestions) {
    refuseQuestion(q->ID, kInternalError,
                   "too many questions wait for the client already (at most " +
                       std::to_string(kMaxOpenQuestions) + ")",
                   out);
    return;
  }
  // The client sees this number and not the extension's id; clientResponse maps it back. The frame
  // stored with the question lets finish drop it together with its request.
  const std::uint64_t n = ++lastQuestion_;
  questions_.emplace(n, Question{q->ID, *frame});
  // The method before the id: a message that starts as a response does ("jsonrpc", then
  // "id") is one to whoever routes the client's messages by that start.
  std::string request = R"({"jsonrpc":"2.0","method":)";
  kivext::json::AppendString(request, q->Method);
  request += R"(,"id":)";
  request += std::to_string(n);
  request += R"(,"params":)";
  // Params is JSON text already and goes in without quoting; an empty one becomes {}.
  request += q->Params.empty() ? std::string_view("{}") : std::string_view(q->Params);
  request += '}';
  out.toClient.push_back(std::move(request));
}

void Bridge::refuseQuestion(std::string_view id, int code, std::string message, Output& out) {
  extproto::McpClientResponse r;
  r.ID = std::string(id);
  r.Code = code;
  r.Message = std::move(message);
  out.toExtension.push_back(
      {r.ID, extproto::EncodeMcpClientResponse(r), extproto::kMcpClientResponseType, {}});
}

void Bridge::clientResponse(const Message& msg, std::string_view text, Output& out) {
  std::uint64_t n = 0;
  const std::string_view key = msg.idKey;
  // Questions go out under numeric ids, so only a key such as "n:7" can match, here question 7.
  // Digits followed by anything else, or too many for 64 bits, match nothing.
  bool numeric = key.starts_with("n:");
  if (numeric) {
    const std::string_view digits = key.substr(2);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    numeric = ec == std::errc() && ptr == digits.data() + digits.size();
  }
  auto it = numeric ? questions_.find(n) : questions_.end();
  // An answer that comes after its request has ended arrives here too, as finish has removed the
  // question by then.
  if (it == questions_.end()) {
    out.diagnostics.push_back("a response with id " + msg.id +
                              " came from the client, which was asked nothing under that id; "
                              "dropped");
    return;
  }
  Question q = std::move(it->second);
  // Erased before the answer is passed on, so a second response under the same id is reported as
  // unasked.
  questions_.erase(it);
  extproto::McpClientResponse r;
  r.ID = std::move(q.extensionId);
  auto members = Params::Read(text);
  auto result = members ? members->Raw("result") : std::nullopt;
  if (result && !kivext::json::AppendCompact(r.Result, *result)) r.Result.clear();
  // An empty Result marks failure in all its forms: no "result" member, or one that could not be
  // compacted. A null result is not among them, since its text is "null". The code and message set
  // below are defaults, each replaced separately when the client's error has a usable one.
  if (r.Result.empty()) {
    r.Code = kInternalError;
    r.Message = "the client answered with an error";
    auto error = members ? members->Raw("error") : std::nullopt;
    if (auto e = error ? Params::Read(*error) : std::nullopt; e) {
      if (auto m = e->String("message"); m) r.Message = *m;
      if (auto c = e->Raw("code"); c) {
        Reader cr(*c);
        if (auto code = cr.ReadInt(); code) r.Code = *code;
      }
    }
  }
  if (!privateFrames_) return;
  out.toExtension.push_back(
      {r.ID, extproto::EncodeMcpClientResponse(r), extproto::kMcpClientResponseType, {}});
}

void Bridge::progress(std::string_view line, Output& out) {
  auto p = extproto::DecodeMcpProgress(line);
  if (!p) return;
  const auto frame = frameNumber(p->ID);
  auto it = frame ? pending_.find(*frame) : pending_.end();
  // Only while the request is in flight and wanted, and only when the client asked for it.
  if (it == pending_.end() || it->second.cancelled || it->second.progressToken.empty()) return;
  Pending& pend = it->second;
  // The first value is always sent, later ones only when they rise. Of 3, 5, 5, 4, 6 the client
  // gets 3, 5 and 6; the second 5 gives the one diagnostic and the 4 is dropped silently.
  if (pend.lastProgress && !(p->Progress > *pend.lastProgress)) {
    if (!pend.progressWarned) {
      pend.progressWarned = true;
      out.diagnostics.push_back("progress " + number(p->Progress) + " of request " + pend.id +
                                " does not increase on " + number(*pend.lastProgress) +
                                "; dropped, as every later value that does not");
    }
    return;
  }
  pend.lastProgress = p->Progress;
  kivext::json::Writer w;
  w.BeginObject();
  w.Key("progressToken");
  (void)w.Raw(pend.progressToken);
  w.Key("progress");
  w.Double(p->Progress);
  if (p->Total) {
    w.Key("total");
    w.Double(*p->Total);
  }
  if (!p->Message.empty()) {
    w.Key("message");
    w.String(p->Message);
  }
  w.EndObject();
  out.toClient.push_back(Notification("notifications/progress", w.str()));
}

void Bridge::OnExtensionFrame(std::string_view type, std::string_view id, std::string_view line,
                              Output& out) {
  // Log messages, progress and questions are taken out first: they finish no request, so they must
  // not reach the lookup of replies below.
  if (type == extproto::kTypeOf<extproto::NotifyFromExt>) {
    notify(line, out);
    return;
  }
  if (type == extproto::kMcpProgressType) {
    progress(line, out);
    return;
  }
  if (type == extproto::kMcpClientRequestType) {
    clientRequest(line, out);
    return;
  }
  // Only the runtime's own MCP mode writes these; from another program they are unknown.
  if (trustFrames_ && privateFrame(type, line, out)) return;
  const ReplyKind* kind = nullptr;
  for (const ReplyKind& k : kReplyKinds) {
    if (k.type == type) kind = &k;
  }
  // Panel renders, intercept answers and the rest have no MCP counterpart.
  if (kind == nullptr) return;
  const auto frame = frameNumber(id);
  auto it = frame ? pending_.find(*frame) : pending_.end();
  // A second reply to the same request ends here as well, because the first has removed the entry.
  if (it == pending_.end()) {
    out.diagnostics.push_back(std::string(type) + " for id " + quoted(id) +
                              ", which no request in flight has; dropped");
    return;
  }
  const Pending& p = it->second;
  // The answer is complete before finish is called, which moves the entry that p refers to out of
  // the map.
  const Answer answer = p.call == kind->answers
                            ? (this->*kind->read)(p, line)
                            : internal("the extension answered with a " + std::string(type) +
                                       " frame, which does not answer this request");
  finish(it->first, answer, out);
}

Answer Bridge::toolResult(const Pending&, std::string_view line) const {
  // Decoded for its faults alone: the result is made from the line, so that no member of a
  // content block is lost. Frames of this process's own encoder decode; the check is for
  // another program's.
  if (!trustFrames_) {
    if (auto d = extproto::Decode<extproto::ToolResultFromExt>(line); !d) {
      return internal("the extension's tool_result could not be read: " + d.error().message);
    }
  }
  auto result = CallToolResult(line);
  if (!result) {
    return internal("the extension's tool_result could not be read: " + result.error().message);
  }
  return RpcResult{std::move(*result)};
}

Answer Bridge::commandResponse(const Pending& p, std::string_view line) const {
  // Reads the replies to plain commands and to prompts with named arguments alike, since both are
  // sent as Call::kPrompt.
  auto reply = extproto::Decode<extproto::CommandResponseFromExt>(line);
  if (!reply) {
    return internal("the extension's command_response could not be read: " + reply.error().message);
  }
  auto result = GetPromptResult(*reply, p.description);
  if (!result) return internal(result.error().message);
  return RpcResult{std::move(*result)};
}

[[gnu::hot]] bool Bridge::TakeToolReply(std::string_view frameId, std::string& out) {
  return takeReply(frameId, Call::kTool, out);
}

bool Bridge::TakeResourceReply(std::string_view frameId, std::string& out) {
  return takeReply(frameId, Call::kResource, out);
}

bool Bridge::takeReply(std::string_view frameId, Call call, std::string& out) {
  const auto frame = frameNumber(frameId);
  auto it = frame ? pending_.find(*frame) : pending_.end();
  if (it == pending_.end()) return false;
  const Pending& p = it->second;
  // Only a request alone on its line and still wanted can be answered this way: a cancelled one
  // must get no response, and a batched one belongs inside its array. On false nothing has
  // changed, and the entry is still there for OnExtensionFrame.
  if (p.call != call || p.cancelled || p.batch != 0) return false;
  // Only the head of the response is appended, and the request is forgotten right after, so on
  // true the caller has to complete the message in out.
  AppendResultHead(out, p.id);
  // Must come before the erase from pending_, as p is a reference into that entry.
  byClientId_.erase(p.idKey);
  pending_.erase(it);
  return true;
}

void Bridge::notify(std::string_view line, Output& out) {
  auto frame = extproto::Decode<extproto::NotifyFromExt>(line);
  if (!frame) return;  // the host model has reported it
  const std::string_view level = LevelOfNotify(frame->Level);
  if (!initialized()) {
    // Before initialization the client is sent no log messages, so the text is kept as a
    // diagnostic, whatever its level.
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
  const bool reply = std::any_of(std::begin(kReplyKinds), std::end(kReplyKinds),
                                 [&](const ReplyKind& k) { return k.type == type; });
  const std::string tail = " of " + std::to_string(bytes) + " bytes is longer than the limit of " +
                           std::to_string(limit) + " bytes; it was dropped";
  const auto frame = frameNumber(id);
  if (auto it = frame ? pending_.find(*frame) : pending_.end(); it != pending_.end()) {
    // The id names a request in flight. Losing a frame known to be no reply, such as a progress
    // report, does not end it; a reply, or a frame whose type could not be told, does.
    if (!type.empty() && !reply) return;
    finish(it->first, internal("the extension's reply" + tail), out);
    return;
  }
  // Another frame, or a reply to nothing in flight.
  if (!type.empty() && (!reply || !id.empty())) return;
  const Answer failed =
      internal("a frame from the extension, which may have been the reply," + tail);
  finishAll(failed, out);
}

void Bridge::OnSendFailed(std::string_view frameId, std::string_view why, Output& out) {
  const auto frame = frameNumber(frameId);
  auto it = frame ? pending_.find(*frame) : pending_.end();
  // Answers to the client's questions have a '#' in their id, which frameNumber rejects, so a
  // failed send of one ends no request.
  if (it == pending_.end()) return;
  finish(it->first, internal(std::string(why)), out);
}

void Bridge::OnExtensionGone(std::string_view why, Output& out) {
  // Set before the pending requests are failed. send tests gone_ for emptiness, so why must not be
  // empty, and it has to read well after "the extension".
  gone_ = std::string(why);
  const Answer failed = internal("the extension " + gone_ + " before it answered");
  finishAll(failed, out);
}

// In the order the requests were sent.
void Bridge::finishAll(const Answer& answer, Output& out) {
  std::vector<std::uint64_t> frames;
  frames.reserve(pending_.size());
  for (const auto& [frame, p] : pending_) frames.push_back(frame);
  // The numbers are copied out beforehand, since each finish erases from pending_, and sorted to
  // answer the oldest request first.
  std::sort(frames.begin(), frames.end());
  for (const std::uint64_t frame : frames) finish(frame, answer, out);
}

// Every request that went to the extension is answered here, whatever ended it.
void Bridge::finish(std::uint64_t frame, const Answer& answer, Output& out) {
  // The frame must be in pending_, as the result is not tested. It is passed by value because
  // callers hand over it->first, which the erase below destroys.
  auto it = pending_.find(frame);
  Pending p = std::move(it->second);
  pending_.erase(it);
  byClientId_.erase(p.idKey);
  // Its questions end with it: an answer that comes later is for nobody.
  std::erase_if(questions_, [frame](const auto& q) { return q.second.frame == frame; });
  // A cancelled request gets no response, yet its batch must still be counted down below. For the
  // others the response has to be stored before the flush, or the last answer would be missing
  // from the array.
  if (!p.cancelled) respond(p.batch, p.id, answer, out);
  if (p.batch != 0) {
    --batches_[p.batch].waiting;
    flushBatch(p.batch, out);
  }
}

// The one place a request is answered: alone, or within its batch's answer.
void Bridge::respond(std::uint64_t batch, std::string_view id, const Answer& answer, Output& out) {
  std::string response = Response(id, answer);
  if (batch == 0) {
    out.toClient.push_back(std::move(response));
  } else {
    batches_[batch].responses.push_back(std::move(response));
  }
}

void Bridge::flushBatch(std::uint64_t batch, Output& out) {
  auto it = batches_.find(batch);
  // Called at the end of handleBatch and after every finished member, and only the call that finds
  // both conditions met goes on. The responses stand in the order they were answered, which can
  // differ from that of the requests.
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
  // Done for a batch without responses too, so that no entry is left behind.
  batches_.erase(it);
}

}  // namespace kivext::mcp
