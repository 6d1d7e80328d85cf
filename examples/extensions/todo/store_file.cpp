#include "store_file.hpp"

#include <array>
#include <cstdint>

#include <kivext/format.hpp>
#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>

namespace todo {
namespace {

using kivext::Error;
using kivext::Status;
using kivext::json::Kind;
using kivext::json::Reader;

constexpr std::array<std::string_view, 2> kStoreKeys = {"items", "cursor"};
constexpr std::array<std::string_view, 2> kItemKeys = {"text", "done"};

// The JSON types each field accepts besides null, as the error names them.
Error typeError(const Reader& r, std::string_view field, std::string_view want, Kind got) {
  return r.ErrorHere(
      kivext::Format("%s: expected %s, found %s", field, want, kivext::json::KindName(got)));
}

std::string itemField(std::size_t index, std::string_view key) {
  return kivext::Format("items[%d].%s", index, key);
}

Status readItem(Reader& r, std::size_t index, todoItem& item) {
  auto kind = r.Peek();
  if (!kind) return kind.error();
  if (*kind == Kind::kNull) return r.ReadNull();
  if (*kind != Kind::kObject)
    return typeError(r, kivext::Format("items[%d]", index), "object", *kind);
  if (auto s = r.BeginObject(); !s) return s;
  std::string key;
  for (;;) {
    auto more = r.NextKey(key);
    if (!more) return more.error();
    if (!*more) return {};
    const int field = kivext::json::MatchField(key, kItemKeys);
    if (field < 0) {
      if (auto s = r.Skip(); !s) return s;
      continue;
    }
    auto vk = r.Peek();
    if (!vk) return vk.error();
    if (*vk == Kind::kNull) {
      if (auto s = r.ReadNull(); !s) return s;
      continue;
    }
    if (field == 0) {
      if (*vk != Kind::kString) return typeError(r, itemField(index, "text"), "string", *vk);
      if (auto s = r.ReadString(item.Text); !s) return s;
    } else {
      if (*vk != Kind::kBool) return typeError(r, itemField(index, "done"), "true or false", *vk);
      auto b = r.ReadBool();
      if (!b) return b.error();
      item.Done = *b;
    }
  }
}

Status readItems(Reader& r, store& st) {
  auto kind = r.Peek();
  if (!kind) return kind.error();
  if (*kind == Kind::kNull) {
    st.Items.reset();
    return r.ReadNull();
  }
  if (*kind != Kind::kArray) return typeError(r, "items", "array", *kind);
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

Status readStore(Reader& r, store& st) {
  if (auto s = r.BeginObject(); !s) return s;
  std::string key;
  for (;;) {
    auto more = r.NextKey(key);
    if (!more) return more.error();
    if (!*more) return {};
    const int field = kivext::json::MatchField(key, kStoreKeys);
    if (field < 0) {
      if (auto s = r.Skip(); !s) return s;
    } else if (field == 0) {
      if (auto s = readItems(r, st); !s) return s;
    } else {
      auto kind = r.Peek();
      if (!kind) return kind.error();
      if (*kind == Kind::kNull) {
        if (auto s = r.ReadNull(); !s) return s;
        continue;
      }
      if (*kind != Kind::kNumber) return typeError(r, "cursor", "integer", *kind);
      auto v = r.ReadInt();
      if (!v) return v.error();
      st.Cursor = *v;
    }
  }
}

}  // namespace

// The layout is fixed, so it is written directly rather than through the general indenting
// writer: every key press rewrites the whole list, and this is several times faster on long
// lists. Strings still go through the writer's own escaping.
std::string encodeStore(const store& st) {
  static constexpr std::string_view kItemOpen = "    {\n      \"text\": ";
  static constexpr std::string_view kDoneKey = ",\n      \"done\": ";
  static constexpr std::string_view kItemClose = "\n    }";
  std::size_t size = 64;
  if (st.Items) {
    for (const todoItem& item : *st.Items) {
      size += kItemOpen.size() + kDoneKey.size() + kItemClose.size() + item.Text.size() + 10;
    }
  }
  std::string out;
  out.reserve(size);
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
    }
    out += "\n  ]";
  }
  out += ",\n  \"cursor\": ";
  out += std::to_string(st.Cursor);
  out += "\n}";
  return out;
}

kivext::Result<store> decodeStore(std::string_view bytes) {
  store st;
  if (bytes.empty()) return st;
  Reader r(bytes);
  auto kind = r.Peek();
  if (!kind) return kind.error();
  if (*kind == Kind::kNull) {
    if (auto s = r.ReadNull(); !s) return s.error();
  } else if (*kind == Kind::kObject) {
    if (auto s = readStore(r, st); !s) return s.error();
  } else {
    return typeError(r, "todos.json", "object", *kind);
  }
  if (auto s = r.Finish(); !s) return s.error();
  return st;
}

}  // namespace todo
