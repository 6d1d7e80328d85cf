// RequestContext: progress, cancellation and the questions a handler asks the client, in MCP
// mode through the private frames of extproto/mcp_request_frames.hpp; under the host, a
// context is bound to no request and does nothing.
#include <kivext/request_context.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include <kivext/extension.hpp>
#include <kivext/json/reader.hpp>
#include <kivext/json/schema_check.hpp>
#include <kivext/json/writer.hpp>

#include "extension_impl.hpp"
#include "extproto/mcp_request_frames.hpp"
#include "request_states.hpp"

namespace kivext {
namespace {

using json::Kind;
using json::Reader;

// Progress is written to the output as one frame and not waited on, while a question goes through
// ask, which reserves an answer slot in the shared request state, writes a frame and sleeps on the
// state's condition variable until something settles it. ElicitRaw and CreateMessage wrap ask on
// both sides: they build the params as JSON, then take the result text apart and check it before
// returning it. The state's mutex guards its flags and answer slots, and it is released before a
// frame is written. A context with no state fails its questions with the text below.
constexpr std::string_view kNoClient =
    "the host protocol has no way to ask the host; only an MCP client can be asked";

// A string member, or an error naming it when its value is another kind.
Status readString(Reader& r, std::string_view name, std::string& out) {
  Result<Kind> k = r.Peek();
  if (!k) return k.error();
  if (*k != Kind::kString) return Error{std::string(name) + " must be a string"};
  return r.ReadString(out);
}

// The faults of an elicitation answer's content beyond its schema's: the form is flat, so
// every value is a string, a number, a boolean or a list of strings.
Status checkFlat(std::string_view content) {
  return extproto::ReadObjectMembers(content, [](const std::string& key, Reader& r) -> Status {
    Result<Kind> k = r.Peek();
    if (!k) return k.error();
    // A list is walked element by element: {"tags":["a",1]} stops at the 1 with "content.tags: a
    // list holds strings only". An empty list passes.
    if (*k == Kind::kArray) {
      if (Status st = r.BeginArray(); !st) return st;
      for (;;) {
        Result<bool> more = r.NextElement();
        if (!more) return more.error();
        // The end of the list has been consumed here, so the member is finished and must not reach
        // the Skip at the bottom.
        if (!*more) return {};
        Result<Kind> e = r.Peek();
        if (!e) return e.error();
        if (*e != Kind::kString) return Error{"content." + key + ": a list holds strings only"};
        // The element was only peeked at, so it has to be consumed before NextElement is asked
        // again.
        if (Status st = r.Skip(); !st) return st;
      }
    }
    if (*k == Kind::kObject || *k == Kind::kNull) {
      return Error{"content." + key + ": expected a string, a number, a boolean or a list"};
    }
    return r.Skip();
  });
}

}  // namespace

std::string_view ElicitActionName(ElicitAction action) noexcept {
  switch (action) {
    case ElicitAction::kAccept:
      return "accept";
    case ElicitAction::kDecline:
      return "decline";
    case ElicitAction::kCancel:
      // Cancel shares the final return, which also gives a value outside the enum a name.
      break;
  }
  return "cancel";
}

void RequestContext::Progress(double done, std::optional<double> total,
                              std::string_view message) const {
  if (!state_) return;
  // JSON has no number for these: a value that is none is dropped, a total that is none is
  // left out.
  if (!std::isfinite(done)) return;
  if (total && !std::isfinite(*total)) total.reset();
  {
    // The lock covers the check but not the write, so a slow output does not hold up other users
    // of the state. A cancel that lands in between does not stop this one frame.
    std::lock_guard lock(state_->mu);
    if (state_->done || state_->cancelled) return;
  }
  extproto::McpProgress p;
  p.ID = state_->frameId;
  p.Progress = done;
  p.Total = total;
  p.Message = std::string(message);
  (void)detail::implOf(*handle_).output.Write(extproto::EncodeMcpProgress(p) + "\n");
}

bool RequestContext::Cancelled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

bool RequestContext::WaitForCancel(std::chrono::milliseconds timeout) const {
  if (!state_) {
    // Nothing can cancel it, but the caller asked to wait; a condition of its own keeps the
    // wait free of spurious ends.
    std::mutex mu;
    std::condition_variable never;
    std::unique_lock lock(mu);
    // The predicate is constantly false, so the wait lasts the full timeout.
    never.wait_for(lock, timeout, [] { return false; });
    return false;
  }
  std::unique_lock lock(state_->mu);
  // The predicate is tested before sleeping, so a request already cancelled returns true at once.
  // It looks at cancelled alone: a request that merely finishes does not end the wait, and a
  // timeout gives false.
  return state_->changed.wait_for(lock, timeout, [this] { return state_->cancelled; });
}

Result<std::string> RequestContext::ask(std::string_view method, std::string params,
                                        std::chrono::milliseconds timeout) const {
  if (!state_) return Error{std::string(method) + ": " + std::string(kNoClient)};
  std::uint64_t n = 0;
  {
    std::lock_guard lock(state_->mu);
    // These checks run before a slot is reserved, so a refused question leaves nothing to clean
    // up. A recorded endedWhy is tested ahead of the plain cancelled flag because it gives the
    // more specific reason.
    if (state_->done) return Error{std::string(method) + ": the request is no longer in flight"};
    if (!state_->endedWhy.empty()) {
      return Error{std::string(method) + ": " + state_->endedWhy};
    }
    if (state_->cancelled) return Error{std::string(method) + ": the request was cancelled"};
    n = ++state_->lastQuestion;
    // The slot must exist before the frame is written, since the answer may arrive before this
    // thread gets back to the lock. An empty optional means still waiting.
    state_->answers.emplace(n, std::nullopt);
  }
  extproto::McpClientRequest q;
  // The number is taken under the lock, so concurrent questions of one request get different IDs:
  // frameId 7 and n 2 give "7#2".
  q.ID = state_->frameId + "#" + std::to_string(n);
  q.Method = std::string(method);
  q.Params = std::move(params);
  const Status written =
      detail::implOf(*handle_).output.Write(extproto::EncodeMcpClientRequest(q) + "\n");
  std::unique_lock lock(state_->mu);
  auto answered = [&] {
    return state_->answers[n].has_value() || state_->cancelled || state_->done;
  };
  // A failed write skips the wait, as no answer can come. An answer that arrived during the write
  // satisfies the predicate immediately, without sleeping.
  if (written.ok()) state_->changed.wait_for(lock, timeout, answered);
  // The answer is taken and its slot erased under the same lock, on success, timeout and failure
  // alike, so answers does not grow with abandoned questions.
  std::optional<extproto::McpClientResponse> answer = std::move(state_->answers[n]);
  state_->answers.erase(n);
  const std::string what(method);
  if (!written.ok())
    return Error{what + ": the question could not be sent: " + written.error().message};
  // An answer that is present wins even if the request was cancelled meanwhile; the reasons below
  // are consulted only without one.
  if (!answer) {
    if (!state_->endedWhy.empty()) return Error{what + ": " + state_->endedWhy};
    if (state_->cancelled) return Error{what + ": the request was cancelled"};
    if (state_->done) return Error{what + ": the request is no longer in flight"};
    return Error{what + ": no answer from the client within " + std::to_string(timeout.count()) +
                 " ms"};
  }
  // An empty Result text marks an error reply, because even an empty JSON object is the two
  // characters {}. Message "no" with Code 5 reads "elicitation/create: no (error 5)".
  if (answer->Result.empty()) {
    return Error{what + ": " + answer->Message + " (error " + std::to_string(answer->Code) + ")"};
  }
  return std::move(answer->Result);
}

Result<Elicited<RawJSON>> RequestContext::ElicitRaw(std::string_view message, const RawJSON& schema,
                                                    std::chrono::milliseconds timeout) const {
  // The schema is parsed before anything is sent, so a bad one fails without bothering the client.
  // The same check later judges the answer.
  Result<json::SchemaCheck> check = json::SchemaCheck::Parse(schema.bytes());
  if (!check) return Error{"elicitation: the requested schema: " + check.error().message};
  json::Writer w;
  w.BeginObject();
  w.Key("message");
  w.String(message);
  w.Key("requestedSchema");
  if (Status st = w.Raw(schema.bytes()); !st) {
    return Error{"elicitation: the requested schema: " + st.error().message};
  }
  w.EndObject();
  Result<std::string> result = ask("elicitation/create", w.take(), timeout);
  if (!result) return result.error();

  std::string action;
  std::string content;
  Status read =
      extproto::ReadObjectMembers(*result, [&](const std::string& key, Reader& r) -> Status {
        if (key == "action") return readString(r, "action", action);
        if (key == "content") {
          Result<Kind> k = r.Peek();
          if (!k) return k.error();
          // A null content counts as absent and leaves the string empty.
          if (*k == Kind::kNull) return r.ReadNull();
          if (*k != Kind::kObject) return Error{"content must be an object"};
          Result<std::string_view> raw = r.ReadRaw();
          if (!raw) return raw.error();
          // Clearing first keeps content a single JSON value should the member occur again.
          content.clear();
          return json::AppendCompact(content, *raw);
        }
        return r.Skip();
      });
  if (!read) return Error{"elicitation: the client's answer: " + read.error().message};
  Elicited<RawJSON> out;
  if (action == "accept") {
    out.Action = ElicitAction::kAccept;
  } else if (action == "decline") {
    out.Action = ElicitAction::kDecline;
  } else if (action == "cancel") {
    out.Action = ElicitAction::kCancel;
  } else {
    // A missing action leaves the string empty and ends here too, like an unknown spelling.
    return Error{"elicitation: the client's answer has no action accept, decline or cancel"};
  }
  // For decline and cancel any content is dropped unchecked.
  if (out.Action != ElicitAction::kAccept) return out;
  // An accept without content is judged as an empty form, so the schema decides whether that will
  // do.
  if (content.empty()) content = "{}";
  // This runs besides the schema check because a schema may itself permit nested objects or null,
  // which the form does not.
  if (Status st = checkFlat(content); !st) {
    return Error{"elicitation: the client's answer breaks the form: " + st.error().message};
  }
  if (Status st = check->Check(content, json::Path("content")); !st) {
    return Error{"elicitation: the client's answer breaks the form: " + st.error().message};
  }
  out.Content = RawJSON(std::move(content));
  return out;
}

Result<SampledMessage> RequestContext::CreateMessage(const SamplingRequest& request,
                                                     std::chrono::milliseconds timeout) const {
  // Both limits are tested before any JSON is built, so a request that breaks them never reaches
  // the client.
  if (request.Messages.empty()) return Error{"sampling: a request needs at least one message"};
  if (request.MaxTokens < 1) return Error{"sampling: MaxTokens must be at least 1"};
  json::Writer w;
  w.BeginObject();
  w.Key("messages");
  w.BeginArray();
  for (const SamplingMessage& m : request.Messages) {
    w.BeginObject();
    w.Key("role");
    w.String(m.Role);
    w.Key("content");
    w.BeginObject();
    w.Key("type");
    w.String("text");
    w.Key("text");
    w.String(m.Text);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.Key("maxTokens");
  w.Int(request.MaxTokens);
  if (!request.SystemPrompt.empty()) {
    w.Key("systemPrompt");
    w.String(request.SystemPrompt);
  }
  // Presence is what counts, not the value: a Temperature of 0 is sent, an unset one is left out.
  if (request.Temperature) {
    w.Key("temperature");
    w.Double(*request.Temperature);
  }
  if (const auto& p = request.Preferences) {
    w.Key("modelPreferences");
    w.BeginObject();
    if (!p->Hints.empty()) {
      w.Key("hints");
      w.BeginArray();
      for (const std::string& h : p->Hints) {
        // A hint travels as an object, so "fast" becomes {"name":"fast"}.
        w.BeginObject();
        w.Key("name");
        w.String(h);
        w.EndObject();
      }
      w.EndArray();
    }
    // The table holds pointers to the optionals: *value tells whether a priority is set and
    // **value is its number. With only CostPriority at 0.5, the loop writes just
    // "costPriority":0.5.
    const std::pair<std::string_view, const std::optional<double>*> priorities[] = {
        {"costPriority", &p->CostPriority},
        {"speedPriority", &p->SpeedPriority},
        {"intelligencePriority", &p->IntelligencePriority}};
    for (const auto& [key, value] : priorities) {
      if (!*value) continue;
      w.Key(key);
      w.Double(**value);
    }
    w.EndObject();
  }
  w.EndObject();
  Result<std::string> result = ask("sampling/createMessage", w.take(), timeout);
  if (!result) return result.error();

  SampledMessage out;
  std::string content;
  Status read =
      extproto::ReadObjectMembers(*result, [&](const std::string& key, Reader& r) -> Status {
        if (key == "role") return readString(r, "role", out.Role);
        if (key == "model") return readString(r, "model", out.Model);
        if (key == "stopReason") return readString(r, "stopReason", out.StopReason);
        if (key == "content") {
          // The kind has to be noted before ReadRaw, which moves the reader past the value.
          Result<Kind> k = r.Peek();
          if (!k) return k.error();
          Result<std::string_view> raw = r.ReadRaw();
          if (!raw) return raw.error();
          if (*k == Kind::kArray) {
            // Several blocks: the first stands for the message.
            Reader a(*raw);
            (void)a.BeginArray();
            // A second reader walks the list's own text, as r has already passed it. An empty list
            // is refused, since no block could stand for the message.
            Result<bool> any = a.NextElement();
            if (!any || !*any) return Error{"content must hold a block"};
            Result<std::string_view> first = a.ReadRaw();
            if (!first) return first.error();
            raw = first;
          } else if (*k != Kind::kObject) {
            return Error{"content must be an object"};
          }
          content.clear();
          return json::AppendCompact(content, *raw);
        }
        return r.Skip();
      });
  // Testing read first keeps an earlier parse error from being replaced by this one.
  if (read && content.empty()) read = Error{"it has no content"};
  if (read) {
    // The second pass lifts type and text out of the chosen block. A block of another type without
    // text is accepted and leaves Text empty.
    read = extproto::ReadObjectMembers(content, [&](const std::string& key, Reader& r) -> Status {
      if (key == "type") return readString(r, "content.type", out.Type);
      if (key == "text") return readString(r, "content.text", out.Text);
      return r.Skip();
    });
  }
  // StopReason and Text may stay empty; these three may not, whether absent or sent as empty
  // strings.
  if (read && (out.Role.empty() || out.Model.empty() || out.Type.empty())) {
    read = Error{"it needs role, model and a content block with a type"};
  }
  if (!read) return Error{"sampling: the client's answer: " + read.error().message};
  // The whole block is kept, so members not lifted into fields above still reach the caller.
  out.Content = RawJSON(std::move(content));
  return out;
}

}  // namespace kivext
