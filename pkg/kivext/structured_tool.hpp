// A typed tool whose result has a type too: the result struct's table gives the tool's output
// schema, and the value the handler returns is sent both as JSON text and, to MCP clients, as
// structured content that the schema describes. Registered with Extension::Tool<Args, Out>:
//
//   struct Sum {
//     std::int64_t total = 0;
//   };
//   constexpr auto kSumFields = kivext::json::Fields(kivext::json::Field("total", &Sum::total));
//
//   ext->Tool<Args, Sum>("add", "Adds two numbers.", {.Title = "Add"}, kArgsFields, kSumFields,
//                        [](const Args& a) -> kivext::Result<Sum> { return Sum{a.x + a.y}; });
//
// The handler returns an Out, or a Result<Out> whose error is the tool's error result (its
// message as the text, no structured content). Under the host only the text is sent. It may
// take the handle first, or its request's context (to report progress, see a cancellation or
// ask the client, in MCP mode), as other tool handlers do.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <kivext/json/encode.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/replies.hpp>
#include <kivext/request_context.hpp>
#include <kivext/result.hpp>
#include <kivext/typed_tool.hpp>
#include <kivext/types.hpp>

namespace kivext {

class Extension;

// A structured tool's handler: it receives the decoded arguments, with the handle or its
// request's context (<kivext/request_context.hpp>) first or neither, and returns the result
// value (or a Result of it).
template <class F, class Args, class Out>
concept StructuredToolHandler =
    std::is_convertible_v<std::invoke_result_t<F&, Extension&, const Args&>, Result<Out>> ||
    std::is_convertible_v<std::invoke_result_t<F&, RequestContext&, const Args&>, Result<Out>> ||
    std::is_convertible_v<std::invoke_result_t<F&, const Args&>, Result<Out>>;

// Returns the tool result of value: its JSON by table as one text block, and as the
// structured content; an error value becomes an error result of its message alone.
template <class Out, class Table>
ToolResult StructuredResult(const Result<Out>& value, const Table& table) {
  if (!value.ok()) return TextErrorResult(value.error().message);
  Result<std::string> encoded = json::Encode(*value, table);
  if (!encoded.ok())
    return TextErrorResult("the result cannot be encoded: " + encoded.error().message);
  ToolResult r = TextResult(*encoded);
  r.StructuredContent = RawJSON(std::move(*encoded));
  return r;
}

namespace detail {

template <class Args, class Out, class F>
Result<Out> callStructuredTool(Extension& self, F& fn, const Args& args) {
  if constexpr (std::is_invocable_v<F&, Extension&, const Args&>) {
    return fn(self, args);
  } else if constexpr (std::is_invocable_v<F&, RequestContext&, const Args&>) {
    // The context the runtime made current for this call (in MCP mode; none under the host).
    RequestContext ctx = currentContext(self);
    return fn(ctx, args);
  } else {
    return fn(args);
  }
}

// Returns the plain handler of a structured tool: check (when on), decode, call, encode.
template <class Args, class Out, class Table, class OutTable, class F>
ToolHandler structuredToolHandler(Extension& self, Table fields, OutTable outFields, F fn,
                                  std::optional<json::SchemaCheck> check) {
  auto typed = [&self, outFields, fn = std::move(fn)](const Args& args) mutable -> ToolResult {
    return StructuredResult<Out>(callStructuredTool<Args, Out>(self, fn, args), outFields);
  };
  return typedToolHandler<Args>(self, fields, std::move(typed), std::move(check));
}

}  // namespace detail
}  // namespace kivext
