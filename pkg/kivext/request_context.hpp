// The context of one request: what a tool or command handler may do about the request it
// answers while it runs. A handler takes it as its first parameter, where other forms take
// the handle:
//
//   ext->Tool("export", "Exports the list.", schema,
//             [](kivext::RequestContext& ctx, const kivext::RawJSON&) -> kivext::ToolResult {
//               for (int i = 0; i < 10; ++i) {
//                 if (ctx.Cancelled()) return kivext::TextErrorResult("cancelled");
//                 ctx.Progress(i, 10, "exporting");
//                 ...
//               }
//               return kivext::TextResult("done");
//             });
//
// Served to an MCP client (KIVEXT_PROTOCOL=mcp), progress reaches the client, a cancellation
// by the client is seen here, and the handler can ask the client (its user, for elicitation;
// its model, for sampling). Under the host none of that exists: Progress sends nothing,
// Cancelled is never true, and every question returns an error value at once. No frame of
// the host protocol changes for a handler that uses the context.
//
// The runtime makes one context per request and hands it to the handler; a copy stays bound
// to the same request, so a handler may give one to a thread of its own. After the handler
// has returned, the request is no longer in flight: Progress sends nothing and questions fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/json/bind.hpp>
#include <kivext/json/schema.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/result.hpp>

namespace kivext {

class Extension;

namespace detail {
struct RequestState;
}  // namespace detail

// How long a question waits for the client's answer when the call names no time limit.
inline constexpr std::chrono::milliseconds kDefaultAnswerTimeout{60'000};

// What the user did with an elicitation form.
enum class ElicitAction { kAccept, kDecline, kCancel };

// The client's answer to an elicitation: the action, and on accept the content (the form's
// values decoded into T; for the raw form, the object as the client sent it, compact).
template <class T>
struct Elicited {
  ElicitAction Action = ElicitAction::kCancel;
  T Content{};
};

// One message of a sampling request: its role ("user" or "assistant") and its text.
struct SamplingMessage {
  std::string Role = "user";
  std::string Text;
};

// What the server prefers in the model the client picks; every member is optional, the
// priorities from 0 to 1.
struct ModelPreferences {
  std::vector<std::string> Hints;  // model names or families, best first
  std::optional<double> CostPriority;
  std::optional<double> SpeedPriority;
  std::optional<double> IntelligencePriority;
};

// A sampling request: the conversation so far, the most tokens the answer may take (at least
// 1), and optionally a system prompt and model preferences.
struct SamplingRequest {
  std::vector<SamplingMessage> Messages;
  std::int64_t MaxTokens = 0;
  std::string SystemPrompt;  // empty: none
  std::optional<ModelPreferences> Preferences;
  std::optional<double> Temperature;
};

// The client's sampled message: its role, its content (Type "text" with Text, or another
// block whole in Content), the model that made it, and why it stopped (may be empty).
struct SampledMessage {
  std::string Role;
  std::string Type;
  std::string Text;
  RawJSON Content;  // the content block as the client sent it
  std::string Model;
  std::string StopReason;
};

class RequestContext {
 public:
  // A context bound to no request: what a handler gets under the host, and outside any
  // request. Everything it does is the host's "nothing".
  explicit RequestContext(Extension& handle) noexcept : handle_(&handle) {}
  RequestContext(Extension& handle, std::shared_ptr<detail::RequestState> state) noexcept
      : handle_(&handle), state_(std::move(state)) {}

  // The handle of the extension the request came to.
  Extension& Handle() const noexcept { return *handle_; }

  // Reports progress: done so far, of total when known, with a short message. Sent to the
  // client as notifications/progress when it asked for progress on this request (it gave a
  // progress token), only while the request is in flight; a value that does not increase on
  // the last one sent is dropped (and said so once on stderr). Under the host: nothing.
  void Progress(double done, std::optional<double> total = std::nullopt,
                std::string_view message = {}) const;

  // True once the client has cancelled the request (notifications/cancelled), or gone away.
  // Its reply is then dropped whatever it is, so a handler may stop at once. Under the host:
  // never true.
  bool Cancelled() const;
  // Waits until the request is cancelled or timeout passes; returns Cancelled(). Under the
  // host it waits the whole timeout and returns false.
  bool WaitForCancel(std::chrono::milliseconds timeout) const;

  // Asks the client's user to fill a form (elicitation/create, form mode): message, and the
  // flat object schema `schema` of the fields (string, number, integer, boolean, enums and
  // lists of enum strings; defaults and titles as the schema spells them). Waits for the
  // answer at most timeout, and no longer than the request is in flight and wanted. On
  // accept the content is checked against the schema (types, required keys, enums). An
  // error value, never a throw: under the host; when the client did not announce the
  // elicitation capability; on the time limit, a cancellation or the client's going away;
  // for an error response, or an answer that breaks the schema.
  Result<Elicited<RawJSON>> ElicitRaw(
      std::string_view message, const RawJSON& schema,
      std::chrono::milliseconds timeout = kDefaultAnswerTimeout) const;

  // The same with the form made from the field table of struct T (<kivext/json/bind.hpp>),
  // as a typed tool's schema is made from its arguments' table; on accept the content is
  // decoded into T by the same table.
  template <class T, class Table>
  Result<Elicited<T>> Elicit(std::string_view message, const Table& fields,
                             std::chrono::milliseconds timeout = kDefaultAnswerTimeout) const {
    Result<Elicited<RawJSON>> raw = ElicitRaw(message, RawJSON(json::SchemaOf(fields)), timeout);
    if (!raw) return raw.error();
    Elicited<T> out;
    out.Action = raw->Action;
    if (out.Action != ElicitAction::kAccept) return out;
    Result<T> content = json::DecodeObject<T>(raw->Content.bytes(), fields, "content");
    if (!content) return Error{"the client's answer does not decode: " + content.error().message};
    out.Content = std::move(*content);
    return out;
  }

  // Asks the client's model for a message (sampling/createMessage) and waits for it, under
  // the same rules as ElicitRaw (the sampling capability, the time limit, the request in
  // flight); an error value under the host and for every failure.
  Result<SampledMessage> CreateMessage(
      const SamplingRequest& request,
      std::chrono::milliseconds timeout = kDefaultAnswerTimeout) const;

 private:
  // Asks method with params; the client's result (a JSON value) or why there is none.
  Result<std::string> ask(std::string_view method, std::string params,
                          std::chrono::milliseconds timeout) const;

  Extension* handle_;
  std::shared_ptr<detail::RequestState> state_;  // null: bound to no request
};

// The name of an elicitation action as MCP spells it: "accept", "decline" or "cancel".
std::string_view ElicitActionName(ElicitAction action) noexcept;

namespace detail {
// The context of the request whose handler runs on this thread; a context bound to no
// request, for handle, outside one.
RequestContext currentContext(Extension& handle);
}  // namespace detail

}  // namespace kivext
