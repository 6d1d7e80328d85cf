#include "store_file.hpp"

#include <algorithm>
#include <cstdint>

#include <kivext/json/bind.hpp>
#include <kivext/json/writer.hpp>

namespace todo {
namespace {

namespace json = kivext::json;
using kivext::Status;

constexpr auto kItemFields =
    json::Fields(json::Field("text", &todoItem::Text), json::Field("done", &todoItem::Done));
// A null items makes the list absent (it is optional); an array replaces it whole.
constexpr auto kStoreFields = json::Fields(json::Field("items", &store::Items, kItemFields),
                                           json::Field("cursor", &store::Cursor));

// The fixed text of the layout before a todo's text, and after it up to the next todo's text
// (or the end of the list), by its done flag: each todo costs two appends, its text and then
// one of these.
#define TODO_ITEM_OPEN "    {\n      \"text\": "
#define TODO_ITEM_DONE(value) ",\n      \"done\": " value "\n    }"
constexpr std::string_view kItemOpen = TODO_ITEM_OPEN;
constexpr std::string_view kAfterText[2][2] = {
    // [done][last]
    {TODO_ITEM_DONE("false") ",\n" TODO_ITEM_OPEN, TODO_ITEM_DONE("false")},
    {TODO_ITEM_DONE("true") ",\n" TODO_ITEM_OPEN, TODO_ITEM_DONE("true")},
};
#undef TODO_ITEM_DONE
#undef TODO_ITEM_OPEN

// Returns the size of the written form when no text needs escaping.
std::size_t plainSize(const store& st) {
  std::size_t size = 64 + kItemOpen.size();
  if (st.Items) {
    for (const todoItem& item : *st.Items) size += kAfterText[0][0].size() + item.Text.size() + 2;
  }
  return size;
}

// The layout is fixed, so it is written directly rather than through the general indenting
// writer: every key press rewrites the whole list, and this is several times faster on long
// lists. Strings still go through the writer's own escaping. With write set, out is handed
// over after each todo that takes it past kStorePieceBytes; else it ends up holding it all.
Status encodeInto(std::string& out, const store& st, const kivext::PieceWriter* write) {
  out += "{\n  \"items\": ";
  if (!st.Items) {
    out += "null";
  } else if (st.Items->empty()) {
    out += "[]";
  } else {
    out += "[\n";
    out += kItemOpen;
    const std::vector<todoItem>& items = *st.Items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      kivext::json::AppendString(out, items[i].Text);
      out += kAfterText[items[i].Done ? 1 : 0][i + 1 == items.size() ? 1 : 0];
      if (write != nullptr && out.size() >= kStorePieceBytes) {
        Status s = (*write)(out);
        out.clear();
        if (!s) return s;
      }
    }
    out += "\n  ]";
  }
  out += ",\n  \"cursor\": ";
  out += std::to_string(st.Cursor);
  out += "\n}";
  if (write == nullptr) return {};
  return (*write)(out);
}

}  // namespace

std::string encodeStore(const store& st) {
  std::string out;
  out.reserve(plainSize(st));
  static_cast<void>(encodeInto(out, st, nullptr));  // cannot fail without a writer
  return out;
}

Status encodeStore(const store& st, const kivext::PieceWriter& write) {
  std::string out;
  out.reserve(std::min(plainSize(st), kStorePieceBytes + kStorePieceBytes / 4));
  return encodeInto(out, st, &write);
}

kivext::Result<store> decodeStore(std::string_view bytes) {
  if (bytes.empty()) return store{};
  return json::DecodeObject<store>(bytes, kStoreFields, json::Path::Document("todos.json"));
}

}  // namespace todo
