// Extension::Run: the start-up sequence, then the reader loop until shutdown, the end of
// input or a read failure. The per-frame actions live in frame_dispatch.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <kivext/extension.hpp>

#include "extproto/records.hpp"
#include "reader_loop.hpp"
#include "send.hpp"
#include "task_pool.hpp"

namespace kivext {
namespace {

// What Run announces, copied in one hold of the registry lock.
struct announcement {
  std::vector<std::string> commandNames, commandDescs;
  std::vector<extproto::RegisterToolFromExt> tools;
  std::vector<std::string> events;
  std::vector<std::string> intercepts;
};

}  // namespace

Status Extension::Run() {
  // Frames move to a private close-on-exec duplicate of stdout and fd 1 becomes stderr, so a
  // handler or library that prints by mistake writes diagnostics, not bytes in the protocol.
  // Only for a handle on the real stdout, and only once (a second Run finds it moved).
  if (onRealStdout) {
    std::lock_guard<std::mutex> lock(writeMu);
    if (out == STDOUT_FILENO) {
      int priv = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
      if (priv >= 0) {
        if (dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
          out = priv;
        } else {
          close(priv);  // keep the protocol on fd 1, unprotected but working
        }
      }
    }
  }

  extproto::HelloFromExt hello{"hello", name, version, caps};
  if (Status st = send(hello); !st.ok()) return st;

  announcement ann;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (const descTuple& d : descriptions) {
      ann.commandNames.push_back(d.name);
      ann.commandDescs.push_back(d.desc);
    }
    for (const toolDef& t : toolDefs) {
      ann.tools.push_back({"register_tool", t.name, t.description, t.schema});
    }
    ann.events = eventNames;
    if (interceptOn) ann.intercepts.emplace_back("tool_call");
    if (interceptTurn) ann.intercepts.emplace_back("turn_start");
    if (interceptAssistant) ann.intercepts.emplace_back("assistant_message");
  }

  // Failures of the frames after hello are dropped: the host may still work with the rest
  // (a tool whose schema cannot be encoded is the usual case).
  for (std::size_t i = 0; i < ann.commandNames.size(); ++i) {
    (void)send(extproto::RegisterCommandFromExt{"register_command", std::move(ann.commandNames[i]),
                                                std::move(ann.commandDescs[i])});
  }
  for (const extproto::RegisterToolFromExt& t : ann.tools) (void)send(t);
  if (!ann.events.empty() || !ann.intercepts.empty()) {
    (void)send(
        extproto::SubscribeFromExt{"subscribe", std::move(ann.events), std::move(ann.intercepts)});
  }
  (void)send(extproto::ReadyFromExt{"ready"});

  // Tasks hold the handle as shared, so it outlives a Run that returns while they run.
  return readerLoop::run(shared_from_this());
}

bool Extension::WaitForTasks(std::chrono::milliseconds timeout) {
  // A panel's queued keys count as pending in the pool, so this covers them too.
  return pool->WaitIdle(timeout);
}

}  // namespace kivext
