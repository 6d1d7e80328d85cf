/*
 * Writes the MCP results for resource lists, template lists, resource reads and completions as
 * JSON text, and makes and reads the cursors that page the lists. Both list results go through one
 * function template, which takes a callback for the member that differs between them. Nothing is
 * kept between calls: the caller picks a page's bounds and its next cursor, and ReadListCursor
 * checks a cursor against the list's name and size before giving its offset.
 */
#include "resource_mapping.hpp"

#include <algorithm>
#include <charconv>

#include <kivext/json/writer.hpp>

namespace kivext::mcp {
namespace {

using kivext::json::Writer;

// An empty value drops the whole member, so the client never gets "title":"" for an entry without
// one.
void optionalString(Writer& w, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  w.Key(key);
  w.String(value);
}

template <class Entry, class Each>
std::string listResult(std::string_view key, const std::vector<Entry>& entries, std::size_t begin,
                       std::size_t end, std::string_view nextCursor, Each each) {
  Writer w;
  w.BeginObject();
  w.Key(key);
  w.BeginArray();
  // Both bounds hold, so an end past the list only shortens the page: of 150 entries, begin 100
  // and end 200 write entries 100 to 149.
  for (std::size_t i = begin; i < end && i < entries.size(); ++i) {
    const Entry& e = entries[i];
    w.BeginObject();
    each(w, e);
    w.Key("name");
    w.String(e.name);
    optionalString(w, "title", e.title);
    optionalString(w, "description", e.description);
    optionalString(w, "mimeType", e.mimeType);
    w.EndObject();
  }
  w.EndArray();
  optionalString(w, "nextCursor", nextCursor);
  w.EndObject();
  return w.take();
}

}  // namespace

std::string ListCursor(std::string_view list, std::size_t offset) {
  return std::string(list) + "/" + std::to_string(offset);
}

std::optional<std::size_t> ReadListCursor(std::string_view list, std::string_view cursor,
                                          std::size_t size) {
  // The length test comes before the index and asks for at least one character after the slash, so
  // cursor[0] exists below.
  if (!cursor.starts_with(list) || cursor.size() <= list.size() + 1 || cursor[list.size()] != '/') {
    return std::nullopt;
  }
  cursor.remove_prefix(list.size() + 1);
  std::size_t offset = 0;
  const char* end = cursor.data() + cursor.size();
  // For an unsigned type from_chars takes no sign or space, and it reports overflow in ec; ptr
  // short of end means trailing characters, as in "100x".
  auto [ptr, ec] = std::from_chars(cursor.data(), end, offset);
  // Only ListCursor's spelling: digits alone, no leading zero, never the first page.
  if (ec != std::errc() || ptr != end || cursor[0] == '0' || offset > size) return std::nullopt;
  // An offset equal to size passes and stands for an empty page.
  return offset;
}

std::string ResourcesListResult(const std::vector<ResourceEntry>& resources, std::size_t begin,
                                std::size_t end, std::string_view nextCursor) {
  return listResult("resources", resources, begin, end, nextCursor,
                    [](Writer& w, const ResourceEntry& e) {
                      w.Key("uri");
                      w.String(e.uri);
                    });
}

std::string ResourceTemplatesListResult(const std::vector<TemplateEntry>& templates,
                                        std::size_t begin, std::size_t end,
                                        std::string_view nextCursor) {
  return listResult("resourceTemplates", templates, begin, end, nextCursor,
                    [](Writer& w, const TemplateEntry& e) {
                      w.Key("uriTemplate");
                      w.String(e.uriTemplate.text());
                    });
}

std::string ReadResourceResult(const extproto::ResourceContentsFromExt& contents) {
  Writer w;
  w.BeginObject();
  w.Key("contents");
  w.BeginArray();
  w.BeginObject();
  w.Key("uri");
  w.String(contents.Uri);
  optionalString(w, "mimeType", contents.MimeType);
  // Text holds the payload in both cases; Binary only picks the member it goes under.
  w.Key(contents.Binary ? "blob" : "text");
  w.String(contents.Text);
  w.EndObject();
  w.EndArray();
  w.EndObject();
  return w.take();
}

std::string CompleteResult(const std::vector<std::string>& values, std::int64_t total) {
  const std::size_t sent = std::min(values.size(), kMaxCompletionValues);
  const auto given = static_cast<std::int64_t>(sent);
  Writer w;
  w.BeginObject();
  w.Key("completion");
  w.BeginObject();
  w.Key("values");
  w.BeginArray();
  for (std::size_t i = 0; i < sent; ++i) w.String(values[i]);
  w.EndArray();
  // The total is raised to the number of values at hand if it is lower. With 150 values and total
  // 0, 100 are sent, all is 150 and hasMore is true; with 3 values and total 3, hasMore is false.
  const std::int64_t all =
      std::max(total, std::max<std::int64_t>(given, static_cast<std::int64_t>(values.size())));
  w.Key("total");
  w.Int(all);
  w.Key("hasMore");
  w.Bool(all > given);
  w.EndObject();
  w.EndObject();
  return w.take();
}

std::string UriData(std::string_view uri) {
  Writer w;
  w.BeginObject();
  w.Key("uri");
  w.String(uri);
  w.EndObject();
  return w.take();
}

}  // namespace kivext::mcp
