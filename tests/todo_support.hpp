// Shared pieces of the tests that drive the built todo-panel program: a temporary directory,
// file helpers, a child started and introduced to a host, and a reader for the fields of the
// frames it writes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kivext/json/reader.hpp>
#include <kivext/json/writer.hpp>
#include <kivext/testing.hpp>

#include "../examples/extensions/todo/tool_actions.hpp"
#include "../examples/extensions/todo/tool_args.hpp"
#include "../pkg/kivext/src/test_files/test_files.hpp"

namespace todo_cross {

using kivext::testing::ChildExtension;
using kivext::testing::OutFrame;
using kivext::testing::SpawnOptions;

inline constexpr const char* kProgram = KIVEXT_TODO_PANEL;

using kivext::test_files::CaseName;
using kivext::test_files::makeNotARegularFile;
using kivext::test_files::namesIn;
using kivext::test_files::readFile;
using kivext::test_files::writeFile;

// A fresh directory under /tmp, which sits on the same disk as the build here, so that a test
// can hand it to an unprivileged user.
class TempDir : public kivext::test_files::TempDir {
 public:
  TempDir() : kivext::test_files::TempDir("/tmp/todo-cross-XXXXXX") {}
};

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline kivext::HostInfo hostWithDirs(std::string dataDir, std::string extensionDir = "") {
  kivext::HostInfo info;
  info.ProtocolVersion = 1;
  info.KivVersion = "1.0.0";
  info.Provider = "test";
  info.Model = "model";
  info.CWD = "/";
  info.DataDir = std::move(dataDir);
  info.ExtensionDir = std::move(extensionDir);
  return info;
}

using Items = std::vector<std::pair<std::string, bool>>;

// Pieces of the panel's view, byte for byte.
inline const std::string M = "\xE2\x80\xBA ";  // the cursor marker
inline const std::string O = "\xE2\x96\xA1";   // the open box
inline const std::string D = "\xE2\x9C\x93";   // the done box
inline const std::string kBrowseFooter =
    "\xE2\x86\x91/\xE2\x86\x93 navigate - x toggle - a add - e edit - d delete - r refresh - "
    "esc close";
inline const std::string kEditFooter = "type text - enter save - esc cancel - backspace delete";

// The five lines of the edit view with the given label and typed text.
inline std::vector<std::string> editView(const std::string& label, const std::string& typed) {
  return {"  " + label, "", "  " + typed + "\xE2\x96\x8C", "", "  Enter saves, Esc cancels"};
}

// The register_tool line of todo_manage, made from the tool's own description and schema.
inline std::string registerToolLine() {
  kivext::json::Writer w;
  w.BeginObject();
  w.Key("type");
  w.String("register_tool");
  w.Key("name");
  w.String("todo_manage");
  w.Key("description");
  w.String(todo::toolDescription());
  w.Key("schema");
  EXPECT_TRUE(w.Raw(todo::toolSchema()).ok()) << todo::toolSchema();
  w.EndObject();
  return w.take();
}

// The lines a todo-panel writes before it reads anything.
inline const std::vector<std::string>& startupLines() {
  static const std::vector<std::string> lines = {
      R"({"type":"hello","name":"todo-panel","version":"0.3.0","capabilities":["commands","tools","events","panels"]})",
      R"({"type":"register_command","name":"todo","description":"open a persistent todo panel"})",
      registerToolLine(), R"({"type":"ready"})"};
  return lines;
}

// Starts todo-panel, reads its start-up lines and sends the handshake acknowledgement.
inline std::unique_ptr<ChildExtension> startTodo(const kivext::HostInfo& info,
                                                 const SpawnOptions& options = {},
                                                 const std::string& program = kProgram) {
  auto child = ChildExtension::Spawn({program}, options);
  if (!child.ok()) {
    ADD_FAILURE() << child.error().message;
    return nullptr;
  }
  for (const std::string& want : startupLines()) {
    auto f = (*child)->ReadFrame();
    if (!f.ok() || f->line != want) {
      ADD_FAILURE() << "start-up line: " << (f.ok() ? f->line : f.error().message);
      return nullptr;
    }
  }
  EXPECT_TRUE((*child)->SendHelloAck(info).ok());
  return std::move(*child);
}

// The fields of one frame: texts, flags and lists of texts, by key; other values skipped.
struct Fields {
  std::map<std::string, std::string> text;
  std::map<std::string, std::vector<std::string>> lists;
  std::map<std::string, bool> flags;
  std::vector<Fields> content;  // the blocks of a tool result
};

inline kivext::Status readFields(kivext::json::Reader& r, Fields& out) {
  using kivext::json::Kind;
  if (auto s = r.BeginObject(); !s) return s;
  std::string key;
  for (;;) {
    auto more = r.NextKey(key);
    if (!more) return more.error();
    if (!*more) return {};
    auto kind = r.Peek();
    if (!kind) return kind.error();
    if (*kind == Kind::kString) {
      if (auto s = r.ReadString(out.text[key]); !s) return s;
    } else if (*kind == Kind::kBool) {
      auto b = r.ReadBool();
      if (!b) return b.error();
      out.flags[key] = *b;
    } else if (*kind == Kind::kArray) {
      if (auto s = r.BeginArray(); !s) return s;
      std::vector<std::string>& list = out.lists[key];
      for (;;) {
        auto el = r.NextElement();
        if (!el) return el.error();
        if (!*el) break;
        auto ek = r.Peek();
        if (!ek) return ek.error();
        if (*ek == Kind::kObject) {
          out.content.emplace_back();
          if (auto s = readFields(r, out.content.back()); !s) return s;
        } else {
          list.emplace_back();
          if (auto s = r.ReadString(list.back()); !s) return s;
        }
      }
    } else if (*kind == Kind::kObject) {
      if (auto s = readFields(r, out); !s) return s;  // open_panel: its fields join the frame's
    } else {
      if (auto s = r.Skip(); !s) return s;
    }
  }
}

inline Fields fieldsOf(const std::string& line) {
  Fields f;
  kivext::json::Reader r(line);
  if (auto s = readFields(r, f); !s) ADD_FAILURE() << s.error().message << " in " << line;
  return f;
}

// The view a render or an opened panel shows.
struct View {
  std::string title;
  std::vector<std::string> lines;
  std::string footer;
  bool operator==(const View&) const = default;
};

inline View viewOf(const std::string& line) {
  Fields f = fieldsOf(line);
  return View{f.text["title"], f.lists["lines"], f.text["footer"]};
}

inline void PrintTo(const View& v, std::ostream* os) {
  *os << "{" << v.title << " |";
  for (const std::string& l : v.lines) *os << " [" << l << "]";
  *os << " | " << v.footer << "}";
}

// Returns the text of a tool result's one block and whether it is an error.
inline std::pair<std::string, bool> toolResultOf(const std::string& line) {
  Fields f = fieldsOf(line);
  EXPECT_EQ(f.content.size(), 1u) << line;
  if (f.content.empty()) return {"", false};
  return {f.content[0].text["text"], f.flags["is_error"]};
}

inline std::string toolArgs(const std::string& action, const std::string& title = "",
                            const std::string& newTitle = "") {
  kivext::json::Writer w;
  w.BeginObject();
  w.Key("action");
  w.String(action);
  if (!title.empty()) {
    w.Key("title");
    w.String(title);
  }
  if (!newTitle.empty()) {
    w.Key("new_title");
    w.String(newTitle);
  }
  w.EndObject();
  return w.take();
}

// Writes a todos.json of the given items (text, done) with the cursor on the first.
inline std::string todosFile(const std::vector<std::pair<std::string, bool>>& items,
                             std::int64_t cursor = 0) {
  kivext::json::Writer w(2);
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (const auto& [text, done] : items) {
    w.BeginObject();
    w.Key("text");
    w.String(text);
    w.Key("done");
    w.Bool(done);
    w.EndObject();
  }
  w.EndArray();
  w.Key("cursor");
  w.Int(cursor);
  w.EndObject();
  return w.take();
}

// Returns the items of a todos.json, or an error when it does not hold the written form's
// structure (one object, "items" an array of objects with a text and a done flag).
inline kivext::Result<std::vector<std::pair<std::string, bool>>> itemsOf(
    const std::string& content) {
  using kivext::json::Kind;
  kivext::json::Reader r(content);
  std::vector<std::pair<std::string, bool>> items;
  if (auto s = r.BeginObject(); !s) return s.error();
  std::string key;
  bool sawItems = false;
  for (;;) {
    auto more = r.NextKey(key);
    if (!more) return more.error();
    if (!*more) break;
    if (key != "items") {
      if (auto s = r.Skip(); !s) return s.error();
      continue;
    }
    sawItems = true;
    if (auto s = r.BeginArray(); !s) return s.error();
    for (;;) {
      auto el = r.NextElement();
      if (!el) return el.error();
      if (!*el) break;
      Fields f;
      if (auto s = readFields(r, f); !s) return s.error();
      if (!f.text.count("text") || !f.flags.count("done")) return kivext::Error{"item fields"};
      items.emplace_back(f.text["text"], f.flags["done"]);
    }
  }
  if (auto s = r.Finish(); !s) return s.error();
  if (!sawItems) return kivext::Error{"no items key"};
  return items;
}

// What two instances on one directory answered to their adds.
struct TwoInstanceAdds {
  int answered = 0;
  int failed = 0;
  std::string firstFailure;
};

// Returns one todo_manage tool_call line with its line feed, for a burst sent in one write.
inline std::string todoToolCallLine(const std::string& id, const std::string& args) {
  kivext::json::Writer w;
  w.BeginObject();
  w.Key("type");
  w.String("tool_call");
  w.Key("id");
  w.String(id);
  w.Key("name");
  w.String("todo_manage");
  w.Key("args");
  EXPECT_TRUE(w.Raw(args));
  w.EndObject();
  return w.take() + "\n";
}

// Starts two todo-panels on dir, sends each `adds` tool adds in one burst, so that their saves
// overlap, and collects every answer.
inline TwoInstanceAdds addFromTwoInstances(const std::string& dir, int adds) {
  TwoInstanceAdds out;
  std::unique_ptr<ChildExtension> children[2] = {startTodo(hostWithDirs(dir)),
                                                 startTodo(hostWithDirs(dir))};
  for (int c = 0; c < 2; ++c) {
    if (!children[c]) return out;
    std::string burst;
    for (int i = 0; i < adds; ++i) {
      burst += todoToolCallLine(
          std::to_string(i),
          toolArgs("add", "instance " + std::to_string(c) + " todo " + std::to_string(i)));
    }
    EXPECT_TRUE(children[c]->SendBytes(burst).ok());
  }
  for (auto& child : children) {
    for (int i = 0; i < adds; ++i) {
      auto f = child->ReadFrameOf("tool_result", "", std::chrono::seconds(120));
      if (!f.ok()) {
        ADD_FAILURE() << "answer " << i << ": " << f.error().message;
        return out;
      }
      ++out.answered;
      auto [text, isError] = toolResultOf(f->line);
      if (isError && out.failed++ == 0) out.firstFailure = text;
    }
  }
  return out;
}

}  // namespace todo_cross
