// Shared pieces of the todo unit tests: a temporary directory, whole-file helpers, and a
// harness that runs a real Extension on pipes with a host handshake delivered, so tests can
// call the handlers directly and see every frame they write.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <kivext/json/writer.hpp>
#include <kivext/testing.hpp>

#include "app.hpp"
#include "test_files.hpp"
#include "view.hpp"

namespace kivext {
inline void PrintTo(const ToolResult& r, std::ostream* os) {
  *os << (r.IsError ? "error" : "result") << "{";
  for (const ToolContent& c : r.Content) *os << " " << c.Type << ":\"" << c.Text << "\"";
  *os << " }";
}
}  // namespace kivext

namespace todo {
inline void PrintTo(const todoItem& item, std::ostream* os) {
  *os << "{\"" << item.Text << "\", " << (item.Done ? "done" : "open") << "}";
}
inline void PrintTo(panelMode mode, std::ostream* os) {
  *os << (mode == panelMode::kBrowse ? "browse" : mode == panelMode::kAdd ? "add" : "edit");
}
}  // namespace todo

namespace todo::test {

using kivext::test_files::CaseName;
using kivext::test_files::makeNotARegularFile;
using kivext::test_files::namesIn;
using kivext::test_files::readFile;
using kivext::test_files::writeFile;

// Returns the mode a table of cases names as the user sees it: "" browse, "add" or "edit".
inline panelMode modeNamed(std::string_view name) {
  if (name == "add") return panelMode::kAdd;
  if (name == "edit") return panelMode::kEdit;
  EXPECT_EQ(name, "") << "not a panel mode";
  return panelMode::kBrowse;
}

// A fresh directory under the build tree.
class TempDir : public kivext::test_files::TempDir {
 public:
  TempDir() : kivext::test_files::TempDir(std::string(KIVEXT_BINARY_DIR) + "/todo-unit-XXXXXX") {}
};

inline kivext::HostInfo hostWithDirs(std::string dataDir, std::string extensionDir = "") {
  kivext::HostInfo info;
  info.ProtocolVersion = 1;
  info.DataDir = std::move(dataDir);
  info.ExtensionDir = std::move(extensionDir);
  return info;
}

// The panel_render line that shows a's current view.
inline std::string renderLine(const app& a) {
  kivext::json::Writer w;
  w.BeginObject();
  w.Key("type");
  w.String("panel_render");
  w.Key("panel_id");
  w.String(kPanelID);
  w.Key("title");
  w.String(title(a));
  w.Key("lines");
  w.BeginArray();
  for (const std::string& line : renderLines(a)) w.String(line);
  w.EndArray();
  w.Key("footer");
  w.String(footer(a));
  w.EndObject();
  return w.take();
}

inline std::string notifyLine(const std::string& level, const std::string& message) {
  kivext::json::Writer w;
  w.BeginObject();
  w.Key("type");
  w.String("notify");
  w.Key("level");
  w.String(level);
  w.Key("message");
  w.String(message);
  w.EndObject();
  return w.take();
}

// An Extension on pipes, running, with the given handshake delivered, and an app on it.
class Harness {
 public:
  explicit Harness(const kivext::HostInfo& info)
      : ext_(std::move(kivext::testing::InProcessExtension::Create("todo-panel", "0.3.0").value())),
        app_(std::make_unique<app>(ext_->handle())) {
    ext_->Start();
    setHost(info);
  }

  app& a() { return *app_; }
  kivext::testing::InProcessExtension& host() { return *ext_; }

  // Delivers another handshake and waits until the reader loop has stored it.
  void setHost(const kivext::HostInfo& info) {
    ASSERT_TRUE(ext_->SendHelloAck(info).ok());
    sync();
  }

  // Runs fn and returns the lines of the frames written while it ran.
  std::vector<std::string> frames(const std::function<void()>& fn) {
    fn();
    app_->ext.Notify("test-marker", "end");
    std::vector<std::string> lines;
    const std::string marker = notifyLine("test-marker", "end");
    for (;;) {
      auto f = ext_->ReadFrame();
      if (!f.ok()) {
        ADD_FAILURE() << f.error().message;
        return lines;
      }
      if (f->line == marker) return lines;
      lines.push_back(f->line);
    }
  }

 private:
  // An unknown command is answered from the reader loop, after every earlier line.
  void sync() {
    const std::string id = "sync-" + std::to_string(++syncs_);
    ASSERT_TRUE(ext_->SendCommand(id, "no-such-command", "").ok());
    ASSERT_TRUE(ext_->ReadFrameOf("command_response", id).ok());
  }

  std::unique_ptr<kivext::testing::InProcessExtension> ext_;
  std::unique_ptr<app> app_;
  int syncs_ = 0;
};

// The same with a fresh data directory, already loaded with the given store.
class LoadedHarness {
 public:
  explicit LoadedHarness(const store& st = {}) : h(hostWithDirs(dir.path())) {
    EXPECT_TRUE(ensureLoaded(h.a()).ok());
    std::lock_guard<std::mutex> lock(h.a().mu);
    h.a().st = st;
  }
  std::string file() const { return readFile(dir / "todos.json"); }

  TempDir dir;
  Harness h;
};

}  // namespace todo::test
