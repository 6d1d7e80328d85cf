// A tool declared once: its arguments' struct and the table that reads it
// (<kivext/json/bind.hpp>) give both the schema the host announces and the typed value the
// handler receives. Registered with Extension::Tool<Args>:
//
//   struct Args {
//     std::string action;
//     std::string title;
//   };
//   static constexpr std::string_view kActions[] = {"list", "add", "remove"};
//   constexpr auto kArgsFields = kivext::json::Fields(
//       kivext::json::Field("action", &Args::action).Required().OneOf(kActions),
//       kivext::json::Field("title", &Args::title).Describe("the bookmark's title"));
//
//   ext->Tool<Args>("bookmarks", "List, add or remove bookmarks.", kArgsFields,
//                   [](kivext::Extension& ext, const Args& args) -> kivext::ToolResult {...},
//                   kivext::ArgsCheck::kOn);
//
// The call's arguments are decoded once, straight into the Args the handler receives.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <kivext/json/bind.hpp>
#include <kivext/json/schema.hpp>
#include <kivext/json/schema_check.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/replies.hpp>
#include <kivext/request_context.hpp>
#include <kivext/result.hpp>
#include <kivext/types.hpp>

namespace kivext {

class Extension;

// Whether a typed tool's calls are checked against its schema before they are decoded.
enum class ArgsCheck {
  // The handler gets what decoding gives: keys matched without regard to case, a missing key
  // or null left empty, nothing checked of the facets. For a tool that answers those cases
  // with errors of its own.
  kOff,
  // A call that breaks the schema (a required key missing, a string outside the enum, a
  // number beyond its bounds, a value of another type) is answered with the error result
  // "invalid args: " and every fault with its path, in one line
  // ("invalid args: args.title: required; args.count: expected at least 1"); the handler is
  // not called. Keys must then be spelt as the schema spells them. See
  // <kivext/json/schema_check.hpp>.
  kOn,
};

// A typed tool's handler: it receives the decoded arguments, the handle or its request's
// context (<kivext/request_context.hpp>) first, or neither. The
// SDK answers arguments that do not decode with "invalid args: " and the reader's error. A
// handler that takes a Result<Args> receives the failure too, and answers it itself (in its
// own order among its other errors).
template <class F, class Args>
concept TypedToolHandler =
    std::is_invocable_r_v<ToolResult, F&, Extension&, const Args&> ||
    std::is_invocable_r_v<ToolResult, F&, const Args&> || std::is_invocable_r_v < ToolResult,
        F&, Extension&, const Result<Args>
& > || std::is_invocable_r_v<ToolResult, F&, const Result<Args>&> ||
    std::is_invocable_r_v<ToolResult, F&, RequestContext&, const Args&> ||
    std::is_invocable_r_v<ToolResult, F&, RequestContext&, const Result<Args>&>;

namespace detail {

// Returns the check of a typed tool's own schema; logs on self and checks nothing in the
// one case it cannot be read, which would be a fault of SchemaOf.
std::optional<json::SchemaCheck> typedToolCheck(const Extension& self, const std::string& schema);

template <class Args, class F>
ToolResult callTypedTool(Extension& self, F& fn, const Result<Args>& args) {
  if constexpr (std::is_invocable_r_v<ToolResult, F&, Extension&, const Result<Args>&>) {
    return fn(self, args);
  } else if constexpr (std::is_invocable_r_v<ToolResult, F&, RequestContext&,
                                             const Result<Args>&>) {
    RequestContext ctx = currentContext(self);
    return fn(ctx, args);
  } else if constexpr (std::is_invocable_r_v<ToolResult, F&, const Result<Args>&>) {
    return fn(args);
  } else {
    if (!args) return TextErrorResult("invalid args: " + args.error().message);
    if constexpr (std::is_invocable_r_v<ToolResult, F&, Extension&, const Args&>) {
      return fn(self, *args);
    } else if constexpr (std::is_invocable_r_v<ToolResult, F&, RequestContext&, const Args&>) {
      RequestContext ctx = currentContext(self);
      return fn(ctx, *args);
    } else {
      return fn(*args);
    }
  }
}

// Returns the plain handler of a typed tool: check (when on), decode, call.
template <class Args, class Table, class F>
ToolHandler typedToolHandler(Extension& self, Table fields, F fn,
                             std::optional<json::SchemaCheck> check) {
  return [&self, fields, fn = std::move(fn),
          check = std::move(check)](const RawJSON& raw) mutable -> ToolResult {
    if (check) {
      if (Status st = check->Check(raw.bytes(), json::Path("args")); !st) {
        return TextErrorResult("invalid args: " + st.error().message);
      }
    }
    const Result<Args> args = json::DecodeObject<Args>(raw.bytes(), fields, "args");
    return callTypedTool<Args>(self, fn, args);
  };
}

}  // namespace detail
}  // namespace kivext
