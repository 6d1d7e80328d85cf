#include "tool_args_check.hpp"

#include <kivext/json/reader.hpp>
#include <kivext/json/schema_check.hpp>

#include "host_model.hpp"

namespace kivext_host {
namespace {

// The check starts a fault with "at offset N: "; the path after it already says where, and
// the offset would count from the arguments, not from the line the user typed.
std::string withoutOffset(const std::string& fault) {
  constexpr std::string_view kAt = "at offset ";
  if (!fault.starts_with(kAt)) return fault;
  const std::size_t colon = fault.find(": ", kAt.size());
  return colon == std::string::npos ? fault : fault.substr(colon + 2);
}

}  // namespace

ToolArgsCheck CheckToolArgs(std::string_view schema, std::string_view args) {
  ToolArgsCheck out;
  if (schema.empty() || schema == "null") return out;
  auto check = kivext::json::SchemaCheck::Parse(schema);
  if (!check) {
    out.note = "the tool's schema cannot be checked: " + check.error().message;
    return out;
  }
  kivext::json::Reader r(args);
  if (!r.Skip() || !r.Finish()) return out;  // not JSON: the call says so
  if (auto st = check->Check(args, kivext::json::Path("args")); !st) {
    out.fault = withoutOffset(st.error().message);
  }
  return out;
}

ToolArgsCheck CheckToolCallArgs(const HostModel& model, std::string_view name,
                                std::string_view args) {
  for (const auto& t : model.tools()) {
    if (t.name == name) return CheckToolArgs(t.schema, args);
  }
  return {};
}

std::vector<std::string> SchemaPropertyNames(std::string_view schema) {
  std::vector<std::string> out;
  kivext::json::Reader r(schema);
  std::string key;
  if (!r.BeginObject()) return out;
  for (;;) {
    auto more = r.NextKey(key);
    if (!more || !*more) return out;
    if (key != "properties") {
      if (!r.Skip()) return out;
      continue;
    }
    if (!r.BeginObject()) return out;
    for (;;) {
      auto prop = r.NextKey(key);
      if (!prop || !*prop) return out;
      out.push_back(key);
      if (!r.Skip()) return out;
    }
  }
}

}  // namespace kivext_host
