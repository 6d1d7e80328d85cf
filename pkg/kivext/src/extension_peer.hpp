// Test support: reaches the handle's private tables and output path, so tests can check what
// a registration stored and drive the replies the reader loop sends. Never used by the runtime.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <kivext/extension.hpp>

#include "extension_impl.hpp"
#include "send.hpp"

namespace kivext::detail {

struct ExtensionPeer {
  using Entry = std::pair<std::string, std::string>;

  // Returns the announcement list of commands as (name, description), in call order.
  static std::vector<Entry> descriptions(const Extension& e) {
    std::lock_guard lock(implOf(e).mu);
    std::vector<Entry> all;
    for (const auto& d : implOf(e).descriptions) all.emplace_back(d.name, d.desc);
    return all;
  }
  // Returns the announcement list of tools as (name, description) and their schemas.
  static std::vector<Entry> toolDefs(const Extension& e) {
    std::lock_guard lock(implOf(e).mu);
    std::vector<Entry> all;
    for (const auto& t : implOf(e).toolDefs) all.emplace_back(t.name, t.description);
    return all;
  }
  static std::vector<RawJSON> toolSchemas(const Extension& e) {
    std::lock_guard lock(implOf(e).mu);
    std::vector<RawJSON> all;
    for (const auto& t : implOf(e).toolDefs) all.push_back(t.schema);
    return all;
  }
  static std::vector<std::string> eventNames(const Extension& e) {
    std::lock_guard lock(implOf(e).mu);
    return implOf(e).eventNames;
  }

  // Each returns the stored handler, or an empty one when the table has no entry.
  static CommandHandler command(const Extension& e, const std::string& name) {
    return find(e, implOf(e).commands, name);
  }
  static ToolHandler tool(const Extension& e, const std::string& name) {
    return find(e, implOf(e).tools, name);
  }
  static EventHandler event(const Extension& e, const std::string& name) {
    return find(e, implOf(e).eventHandlers, name);
  }
  static PanelKeyHandler panelKey(const Extension& e, const std::string& panelID) {
    return find(e, implOf(e).panelKeys, panelID);
  }
  static PanelCloseHandler panelClose(const Extension& e, const std::string& panelID) {
    return find(e, implOf(e).panelCloses, panelID);
  }

  struct Intercepts {
    InterceptHandler tool;
    ToolCallHandler toolRich;
    bool on = false;
    TurnStartHandler turn;
    AssistantMessageHandler assistant;
  };
  static Intercepts intercepts(const Extension& e) {
    std::lock_guard lock(implOf(e).mu);
    return Intercepts{implOf(e).interceptTool, implOf(e).interceptToolRich, implOf(e).interceptOn,
                      implOf(e).interceptTurn, implOf(e).interceptAssistant};
  }

  static const std::vector<std::string>& caps(const Extension& e) { return implOf(e).caps; }
  static bool onRealStdout(const Extension& e) { return implOf(e).onRealStdout; }

  template <class FrameRecord>
  static Status send(Extension& e, const FrameRecord& v) {
    return implOf(e).send(v);
  }
  static void respond(Extension& e, const std::string& id, const Response& r) {
    implOf(e).respond(id, r);
  }
  static void respondTool(Extension& e, const std::string& id, const ToolResult& r) {
    implOf(e).respondTool(id, r);
  }
  static void setHost(Extension& e, HostInfo info) { implOf(e).setHost(std::move(info)); }
  static std::mutex& writeLock(Extension& e) { return implOf(e).output.LockForTests(); }

 private:
  template <class Table>
  static typename Table::mapped_type find(const Extension& e, const Table& table,
                                          const std::string& key) {
    std::lock_guard lock(implOf(e).mu);
    auto it = table.find(key);
    return it == table.end() ? typename Table::mapped_type{} : it->second;
  }
};

}  // namespace kivext::detail
