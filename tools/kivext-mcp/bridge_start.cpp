/*
 * Starts the extension and turns what it registered into the description that MCP clients get.
 * StartExtension resolves the program, starts the session, waits until the extension is ready,
 * makes the data directory and only then sends the hello_ack that names it. A failure on the way
 * is written to stderr and gives a null session. DescribeExtension reads the host model, so it
 * needs a session whose introduction has arrived.
 */
#include "bridge_start.hpp"

#include <iostream>

#include "data_dir.hpp"

#ifndef KIVEXT_MCP_VERSION
#define KIVEXT_MCP_VERSION "0.0.0"
#endif

namespace kivext_mcp {

using namespace kivext::mcp;  // NOLINT(google-build-using-namespace)
using std::chrono::milliseconds;

void Diagnostic(std::string_view line) {
  std::string out = "kivext-mcp: ";
  out += line;
  out += '\n';
  std::cerr << out << std::flush;
}

// "/opt/bin/ext" gives "ext"; a path without a slash comes back whole, and one ending in a slash
// gives an empty string.
std::string BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

ExtensionInfo DescribeExtension(const kivext_host::HostModel& model) {
  ExtensionInfo info;
  info.name = model.name();
  info.version = model.version();
  for (const auto& t : model.tools()) {
    std::string problem;
    // A non-empty problem is the only sign of a bad schema; the tool is still listed, with
    // whatever schema came back.
    std::string schema = InputSchemaFor(t.schema, problem);
    if (!problem.empty()) {
      Diagnostic("the schema of tool \"" + t.name + "\" is no object schema (" + problem +
                 "); it is announced as {\"type\":\"object\"}");
    }
    info.tools.push_back({t.name, t.description, std::move(schema)});
  }
  for (const auto& c : model.commands()) info.prompts.push_back({c.name, c.description});
  return info;
}

std::unique_ptr<kivext_host::HostSession> StartExtension(const BridgeOptions& options,
                                                         kivext_host::SessionListener& listener,
                                                         kivext_host::QuitSignals& signals) {
  auto program = kivext_host::ResolveProgram(options.command.front());
  if (!program) {
    Diagnostic(program.error().message);
    return nullptr;
  }
  kivext_host::HostConfig config;
  config.program = *program;
  // The arguments keep the command as it was typed, its first word included, while program holds
  // the resolved path.
  config.args = options.command;
  config.provider.clear();
  config.model.clear();
  config.timeout = options.timeout;
  // Kept apart from config, which is moved into the session, because the directory is needed again
  // for MakeDirectories and the hello_ack.
  std::string dataDir;
  if (!options.dataDir.empty()) {
    auto dir = kivext_host::AbsoluteDataDir(options.dataDir, kivext_host::WorkingDirectory());
    if (!dir) {
      Diagnostic(dir.error().message);
      return nullptr;
    }
    dataDir = *dir;
    config.dataDir = dataDir;
  }
  auto session = kivext_host::HostSession::Start(std::move(config), listener);
  if (!session) {
    Diagnostic(session.error().message);
    return nullptr;
  }
  auto& s = **session;
  const int quitFd = signals.fd();
  std::vector<int> watch;
  if (quitFd >= 0) watch.push_back(quitFd);
  auto onSignal = [&](int) -> kivext::Status {
    return kivext::Error{"stopped by " + kivext_host::SignalName(signals.Take()) +
                         " while the extension started"};
  };
  // For failures once the extension is running: it has to be shut down before the session is
  // dropped, with short waits because no requests are under way.
  auto fail = [&](const std::string& why) -> std::unique_ptr<kivext_host::HostSession> {
    Diagnostic(why);
    s.Shutdown(milliseconds(300), milliseconds(300));
    return nullptr;
  };
  if (auto st = s.AwaitReady(watch, onSignal); !st) {
    if (signals.Take() != 0) {
      Diagnostic(st.error().message);
      s.Abandon();
      return nullptr;
    }
    return fail(st.error().message);
  }
  // Without a directory in the options, the default depends on the extension's name, which is
  // known only after AwaitReady; an unnamed extension goes by its program's file name.
  if (dataDir.empty()) {
    const std::string name = s.model().name().empty() ? BaseName(*program) : s.model().name();
    auto dir = kivext_host::DefaultDataDirFromEnvironment(name, "kivext-mcp");
    if (!dir) return fail(dir.error().message);
    dataDir = *dir;
  }
  // Made before the hello_ack, so that the directory exists when the extension learns of it.
  if (auto st = kivext_host::MakeDirectories(dataDir); !st) return fail(st.error().message);
  auto ack = s.MakeHelloAck();
  if (!ack) return fail(ack.error().message);
  ack->KivVersion = KIVEXT_MCP_VERSION;
  ack->DataDir = dataDir;
  if (auto st = s.Send(*ack); !st) return fail(st.error().message);
  return std::move(*session);
}

}  // namespace kivext_mcp
