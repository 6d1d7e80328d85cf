// The private frames of MCP mode for resources, completion and registrations made after start:
// written and read only between the runtime and its own MCP mapping, never on the host's pipe
// (the dispatcher takes the ones from the mapping only in MCP mode, and the runtime writes the
// others only there). Each type starts with "mcp_", which no host frame does. Their tables stand
// here beside them, as the host frames' stand in record_tables.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <kivext/raw_json.hpp>

#include "extproto/field_table.hpp"

namespace extproto {

// ---- From the mapping to the runtime (they answer a client's request) ----

// resources/read of uri.
struct ResourceReadFromHost {
  std::string Type;
  std::string ID;
  std::string Uri;

  bool operator==(const ResourceReadFromHost&) const = default;
};

// completion/complete: ref_type "prompt" (ref_name a prompt's name) or "template" (ref_name a
// URI template); context the arguments given so far, an object of strings.
struct CompleteFromHost {
  std::string Type;
  std::string ID;
  std::string RefType;
  std::string RefName;
  std::string Argument;
  std::string Value;
  kivext::RawJSON Context;

  bool operator==(const CompleteFromHost&) const = default;
};

// ---- From the runtime to the mapping ----

// The answer to a read: text, or base64 bytes (binary set), or an error; missing when no
// resource has that URI (any more).
struct ResourceContentsFromExt {
  std::string Type;
  std::string ID;
  std::string Uri;
  std::string MimeType;
  std::string Text;  // the text, or the bytes in base64
  bool Binary = false;
  std::string Error;
  bool Missing = false;

  bool operator==(const ResourceContentsFromExt&) const = default;
};

// The answer to a completion: the first values, and how many there were.
struct CompletionFromExt {
  std::string Type;
  std::string ID;
  std::vector<std::string> Values;
  std::int64_t Total = 0;
  std::string Error;

  bool operator==(const CompletionFromExt&) const = default;
};

// The resource at uri changed; for every client subscribed to it. No id: every session.
struct ResourceUpdatedFromExt {
  std::string Type;
  std::string Uri;

  bool operator==(const ResourceUpdatedFromExt&) const = default;
};

// Registrations made after start, for the mapping's lists. A tool's hints are 0 when not
// given, else 1 for false and 2 for true.
struct ToolAddedFromExt {
  std::string Type;
  std::string Name;
  std::string Description;
  kivext::RawJSON Schema;
  std::string Title = {};
  std::int64_t ReadOnly = 0;
  std::int64_t Destructive = 0;
  std::int64_t Idempotent = 0;
  std::int64_t OpenWorld = 0;
  kivext::RawJSON OutputSchema = {};

  bool operator==(const ToolAddedFromExt&) const = default;
};

// One argument a command declares.
struct DeclaredArgument {
  std::string Name;
  std::string Description;
  bool Required = false;

  bool operator==(const DeclaredArgument&) const = default;
};

struct PromptAddedFromExt {
  std::string Type;
  std::string Name;
  std::string Description;
  bool Declared = false;  // the command names its arguments (maybe none)
  std::vector<DeclaredArgument> Arguments = {};

  bool operator==(const PromptAddedFromExt&) const = default;
};

// A resource (template empty) or a template (uri empty).
struct ResourceAddedFromExt {
  std::string Type;
  std::string Uri;
  std::string UriTemplate;
  std::string Name;
  std::string Title;
  std::string Description;
  std::string MimeType;

  bool operator==(const ResourceAddedFromExt&) const = default;
};

// A completer for argument of ref_name (ref_type as in CompleteFromHost).
struct CompleterAddedFromExt {
  std::string Type;
  std::string RefType;
  std::string RefName;
  std::string Argument;

  bool operator==(const CompleterAddedFromExt&) const = default;
};

// Every record of this file; X(Record) per entry.
#define EXTPROTO_FOR_EACH_RESOURCE_RECORD(X) \
  X(ResourceReadFromHost)                    \
  X(CompleteFromHost)                        \
  X(ResourceContentsFromExt)                 \
  X(CompletionFromExt)                       \
  X(ResourceUpdatedFromExt)                  \
  X(ToolAddedFromExt)                        \
  X(PromptAddedFromExt)                      \
  X(ResourceAddedFromExt)                    \
  X(CompleterAddedFromExt)

template <>
struct RecordTable<ResourceReadFromHost> {
  using R = ResourceReadFromHost;
  static constexpr std::string_view type = "mcp_resource_read";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("id", &R::ID),
      Always("uri", &R::Uri),
  };
};

template <>
struct RecordTable<CompleteFromHost> {
  using R = CompleteFromHost;
  static constexpr std::string_view type = "mcp_complete";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),          Always("id", &R::ID),
      Always("ref_type", &R::RefType),   Always("ref_name", &R::RefName),
      Always("argument", &R::Argument),  Always("value", &R::Value),
      OmitEmpty("context", &R::Context),
  };
};

template <>
struct RecordTable<ResourceContentsFromExt> {
  using R = ResourceContentsFromExt;
  static constexpr std::string_view type = "mcp_resource_contents";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),      Always("id", &R::ID),
      Always("uri", &R::Uri),        OmitEmpty("mime_type", &R::MimeType),
      Always("text", &R::Text),      OmitEmpty("binary", &R::Binary),
      OmitEmpty("error", &R::Error), OmitEmpty("missing", &R::Missing),
  };
};

template <>
struct RecordTable<CompletionFromExt> {
  using R = CompletionFromExt;
  static constexpr std::string_view type = "mcp_completion";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),   Always("id", &R::ID),          Always("values", &R::Values),
      Always("total", &R::Total), OmitEmpty("error", &R::Error),
  };
};

template <>
struct RecordTable<ResourceUpdatedFromExt> {
  using R = ResourceUpdatedFromExt;
  static constexpr std::string_view type = "mcp_resource_updated";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("uri", &R::Uri),
  };
};

template <>
struct RecordTable<ToolAddedFromExt> {
  using R = ToolAddedFromExt;
  static constexpr std::string_view type = "mcp_tool_added";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("name", &R::Name),
      Always("description", &R::Description),
      Always("schema", &R::Schema),
      OmitEmpty("title", &R::Title),
      OmitEmpty("read_only", &R::ReadOnly),
      OmitEmpty("destructive", &R::Destructive),
      OmitEmpty("idempotent", &R::Idempotent),
      OmitEmpty("open_world", &R::OpenWorld),
      OmitEmpty("output_schema", &R::OutputSchema),
  };
};

template <>
struct RecordTable<DeclaredArgument> {
  using R = DeclaredArgument;
  static constexpr auto fields = std::tuple{
      Always("name", &R::Name),
      OmitEmpty("description", &R::Description),
      OmitEmpty("required", &R::Required),
  };
};

template <>
struct RecordTable<PromptAddedFromExt> {
  using R = PromptAddedFromExt;
  static constexpr std::string_view type = "mcp_prompt_added";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("name", &R::Name),
      Always("description", &R::Description),
      OmitEmpty("declared", &R::Declared),
      OmitEmpty("arguments", &R::Arguments),
  };
};

template <>
struct RecordTable<ResourceAddedFromExt> {
  using R = ResourceAddedFromExt;
  static constexpr std::string_view type = "mcp_resource_added";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      OmitEmpty("uri", &R::Uri),
      OmitEmpty("uri_template", &R::UriTemplate),
      Always("name", &R::Name),
      OmitEmpty("title", &R::Title),
      OmitEmpty("description", &R::Description),
      OmitEmpty("mime_type", &R::MimeType),
  };
};

template <>
struct RecordTable<CompleterAddedFromExt> {
  using R = CompleterAddedFromExt;
  static constexpr std::string_view type = "mcp_completer_added";
  static constexpr auto fields = std::tuple{
      Always("type", &R::Type),
      Always("ref_type", &R::RefType),
      Always("ref_name", &R::RefName),
      Always("argument", &R::Argument),
  };
};

}  // namespace extproto
