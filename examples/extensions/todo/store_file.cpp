#include "store_file.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

#include "json_fields.hpp"

namespace todo {
namespace {

using kivext::Status;
using kivext::json::Kind;
using kivext::json::Reader;

constexpr std::array<std::string_view, 2> kStoreKeys = {"items", "cursor"};
constexpr std::array<std::string_view, 2> kItemKeys = {"text", "done"};

Status readItem(Reader& r, std::size_t index, todoItem& item) {
  return readObject(r, fieldPath("items", index), kItemKeys, [&](std::size_t field) {
    return field == 0 ? readStringField(r, fieldPath("items", index, "text"), item.Text)
                      : readBoolField(r, fieldPath("items", index, "done"), item.Done);
  });
}

// Unlike a field, a null list is not left as it was: it makes the list absent.
Status readItems(Reader& r, store& st) {
  auto kind = r.Peek();
  if (!kind) return kind.error();
  if (*kind == Kind::kNull) {
    st.Items.reset();
    return r.ReadNull();
  }
  if (*kind != Kind::kArray) return typeError(r, fieldPath("items"), "array", *kind);
  if (auto s = r.BeginArray(); !s) return s;
  std::vector<todoItem> items;
  for (;;) {
    auto more = r.NextElement();
    if (!more) return more.error();
    if (!*more) break;
    todoItem item;
    if (auto s = readItem(r, items.size(), item); !s) return s;
    items.push_back(std::move(item));
  }
  st.Items = std::move(items);
  return {};
}

constexpr std::string_view kItemOpen = "    {\n      \"text\": ";
constexpr std::string_view kDoneKey = ",\n      \"done\": ";
constexpr std::string_view kItemClose = "\n    }";

// Returns the size of the written form when no text needs escaping.
std::size_t plainSize(const store& st) {
  std::size_t size = 64;
  if (st.Items) {
    for (const todoItem& item : *st.Items) {
      size += kItemOpen.size() + kDoneKey.size() + kItemClose.size() + item.Text.size() + 10;
    }
  }
  return size;
}

// The layout is fixed, so it is written directly rather than through the general indenting
// writer: every key press rewrites the whole list, and this is several times faster on long
// lists. Strings still go through the writer's own escaping. With write set, out is handed
// over after each todo that takes it past kStorePieceBytes; else it ends up holding it all.
Status encodeInto(std::string& out, const store& st, const PieceWriter* write) {
  out += "{\n  \"items\": ";
  if (!st.Items) {
    out += "null";
  } else if (st.Items->empty()) {
    out += "[]";
  } else {
    out += "[\n";
    bool first = true;
    for (const todoItem& item : *st.Items) {
      if (!first) out += ",\n";
      first = false;
      out += kItemOpen;
      kivext::json::AppendString(out, item.Text);
      out += kDoneKey;
      out += item.Done ? "true" : "false";
      out += kItemClose;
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

Status encodeStore(const store& st, const PieceWriter& write) {
  std::string out;
  out.reserve(std::min(plainSize(st), kStorePieceBytes + kStorePieceBytes / 4));
  return encodeInto(out, st, &write);
}

kivext::Result<store> decodeStore(std::string_view bytes) {
  store st;
  if (bytes.empty()) return st;
  Reader r(bytes);
  auto s = readObject(r, fieldPath("todos.json"), kStoreKeys, [&](std::size_t field) {
    return field == 0 ? readItems(r, st) : readIntField(r, fieldPath("cursor"), st.Cursor);
  });
  if (!s) return s.error();
  if (auto f = r.Finish(); !f) return f.error();
  return st;
}

}  // namespace todo
