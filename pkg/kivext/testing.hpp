// A test harness for extension authors: stand in for the host, speak frames with an extension
// and check what it writes. It does not depend on any test framework; its operations return
// Result values, so any framework (or a plain main) can assert on them.
//
// Two ways to get an extension under test:
//   - InProcessExtension: a handle made on pipes; register on it, then Start() runs its Run()
//     on a thread of its own.
//   - ChildExtension: a built extension program spawned as a child process, with the pipes
//     as its stdin, stdout and stderr.
// Both are a HostEnd: the host's side of the pipes. A background thread keeps reading the
// extension's stdout and stderr into buffers, so the extension never blocks on a full pipe
// however much it writes, and the Read* calls wait on those buffers with a timeout each.
//
//   auto made = kivext::testing::InProcessExtension::Create("demo", "1.0");
//   if (!made.ok()) return;  // made.error() says why (no pipes to be had)
//   auto& ext = *made;
//   ext->handle().Command("hi", "say hi", [](const std::string&) {
//     return kivext::Errorf("hi");
//   });
//   ext->Start();
//   auto startup = ext->Handshake();  // hello .. ready, then a hello_ack
//   kivext::Status sent = ext->SendCommand("1", "hi", "");  // fails once the input closed
//   auto reply = ext->ReadFrameOf("command_response", "1", std::chrono::seconds(5));
//   // reply->line == R"({"type":"command_response","id":"1","action":"noop","error":"hi"})"
//   // reply->Text("error") == "hi"
//   ext->CloseInput();
//   auto status = ext->Wait();  // Run's result: success at the end of input
//
// The start-up frames (hello, registrations, subscribe, ready) come first on stdout; read
// them with Handshake or ReadFrame, or pass over them with ReadFrameOf. Diagnostic lines
// (Logf) are read with ReadDiagnostic, each without its line feed.
//
// When the output has ended (a child exited; an in-process Run returned and its handler tasks
// finished) every read fails with a text saying the output "has ended", and a read that finds
// nothing within its timeout fails with a text saying it "timed out"; the two are never
// confused.
//
// Signals: the harness leaves the process's SIGPIPE disposition as it is. Its own writes to an
// extension that has gone fail with an error (SIGPIPE is held back from the writing thread for
// the write and a signal it raised is consumed). InProcessExtension makes its handle with New,
// which, like every handle, ignores SIGPIPE when it is at its default action, so that a
// closed output is a failed write and not a dead process.
//
// Thread safety: one thread drives a HostEnd at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/extension.hpp>
#include <kivext/raw_json.hpp>
#include <kivext/result.hpp>
#include <kivext/types.hpp>

namespace kivext::testing {

using Timeout = std::chrono::milliseconds;
inline constexpr Timeout kDefaultTimeout{5000};

// The fields of an "event_intercept_response", the answer to an intercept request.
struct InterceptAnswer {
  bool Block = false;
  std::string Reason;
  RawJSON ModifiedArgs;
  std::string ReplaceText;

  bool operator==(const InterceptAnswer&) const = default;
};

// One line the extension wrote, with the `type` and `id` of its frame (empty when the line
// holds none, or is no frame at all), and accessors for its other keys.
//
// A path names a key of the frame's object, or a key inside nested objects with dots between
// ("open_panel.title"). Keys match exactly; when a key occurs twice, the later one counts.
struct OutFrame {
  std::string line;  // without its line feed
  std::string type;
  std::string id;

  // Returns the value at path as it stands in the line, or an empty RawJSON when the line has
  // no such key (or is no JSON object).
  RawJSON Field(std::string_view path) const;
  // Returns whether the line has a value at path.
  bool Has(std::string_view path) const { return !Field(path).empty(); }
  // Returns the string at path, unescaped; empty when absent or not a string.
  std::string Text(std::string_view path) const;
  // Returns the flag at path; false when absent or not a boolean.
  bool Flag(std::string_view path) const;
  // Returns the strings of the array at path; empty when absent or not an array of strings.
  std::vector<std::string> Texts(std::string_view path) const;

  // Decode the line into the public record of its frame; each fails when the frame's type is
  // another one, or the line does not decode.
  // "command_response": the action, texts, error and the panel to open.
  Result<Response> AsResponse() const;
  // "tool_result": the content blocks and the error flag.
  Result<ToolResult> AsToolResult() const;
  // "panel_render": the panel's id, title, lines and footer.
  Result<Panel> AsPanelRender() const;
  // "event_intercept_response": the decision as the host reads it.
  Result<InterceptAnswer> AsInterceptAnswer() const;
};

// The host information the harness sends when a test gives none: protocol version 1, host
// version "test", provider "test", model "test-model", working directory "/", and no
// extension or data directory.
HostInfo TestHostInfo();

// The fields of an "event_intercept" request.
struct InterceptRequest {
  std::string ID;
  std::string Event;
  std::string ToolID;
  std::string ToolName;
  RawJSON ToolArgs;
  std::int64_t Step = 0;
  std::string Text;
};

// The host's end of an extension's stdin, stdout and stderr.
class HostEnd {
 public:
  virtual ~HostEnd();
  HostEnd(const HostEnd&) = delete;
  HostEnd& operator=(const HostEnd&) = delete;

  // Writes line and a line feed to the extension's input, as it stands.
  Status SendLine(std::string_view line);
  // Writes bytes to the extension's input as they stand (no line feed added), e.g. a last
  // line without its line feed, or many lines at once.
  Status SendBytes(std::string_view bytes);
  // Each writes one host frame, encoded as the host would: compact, keys in the frame's
  // order, empty optional keys left out. Raw values are written compacted, and a raw value
  // that is not one JSON value fails the call (send such lines with SendLine).
  Status SendHelloAck(const HostInfo& info);
  Status SendCommand(const std::string& id, const std::string& name, const std::string& args);
  Status SendToolCall(const std::string& id, const std::string& name, const RawJSON& args);
  Status SendEvent(const Event& event);
  Status SendIntercept(const InterceptRequest& request);
  Status SendPanelKey(const std::string& panelID, const std::string& key,
                      const std::string& text = "");
  Status SendPanelClose(const std::string& panelID);
  Status SendShutdown();
  // Writes the host frame that carries record, encoded as above: a HostInfo as "hello_ack",
  // an Event as "event", an InterceptRequest as "event_intercept", and so for every public
  // record a host frame carries.
  template <class HostRecord>
  Status Send(const HostRecord& record);
  // Closes the extension's input: it sees the end of input. Later Send* calls fail.
  void CloseInput();

  // The host's side of the handshake in one call: reads the start-up frames up to and
  // including "ready", then sends a "hello_ack" with info. Returns the start-up frames in the
  // order they came (hello first, ready last); fails when they do not come within timeout.
  Result<std::vector<OutFrame>> Handshake(const HostInfo& info = TestHostInfo(),
                                          Timeout timeout = kDefaultTimeout);

  // Returns the next line the extension wrote to stdout, waiting up to timeout. Fails on a
  // timeout or when the output has ended.
  Result<OutFrame> ReadFrame(Timeout timeout = kDefaultTimeout);
  // Returns the first frame with the given type (and id, when not empty): one an earlier
  // search passed over, else the next such line read, waiting up to timeout for the whole
  // search. Lines passed over are kept for later searches and for Skipped(), in the order
  // they came.
  Result<OutFrame> ReadFrameOf(const std::string& type, const std::string& id = "",
                               Timeout timeout = kDefaultTimeout);
  // Returns the lines ReadFrameOf passed over and no later search took, and forgets them.
  std::vector<OutFrame> Skipped();
  // Returns every stdout line that arrives until none has come for quiet.
  std::vector<OutFrame> ReadAvailable(Timeout quiet = Timeout(200));
  // Succeeds when the extension writes no line to stdout within `within` (also when its output
  // has ended); fails naming the line when one comes. The line is consumed either way.
  Status ExpectNoFrame(Timeout within = Timeout(200));

  // Returns the next line the extension wrote to stderr, waiting up to timeout. Fails on a
  // timeout or when stderr has ended.
  Result<std::string> ReadDiagnostic(Timeout timeout = kDefaultTimeout);

 protected:
  // Takes ownership of the host's three pipe ends and starts reading the output ones.
  HostEnd(int toExtension, int fromExtension, int fromExtensionErr);
  // Stops the output reader and closes the host's ends; safe to call twice.
  void closeAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An Extension handle on pipes, run on a thread of its own.
//
// Once Run has returned and every handler task it started has finished, the extension's
// output ends: the reads that follow say so. Destroying it closes the extension's input,
// waits for Run to return and then, for up to five seconds, for handler tasks still running.
// Handlers that never return keep the extension's pipe ends open (they are not closed under
// a running handler).
class InProcessExtension : public HostEnd {
 public:
  // Returns a handle named `name` at `version` on three new pipes; fails when the pipes
  // cannot be made. Register on handle(), then Start().
  static Result<std::unique_ptr<InProcessExtension>> Create(std::string name, std::string version);
  // The same with the given bounds (Options::MaxThreads, say).
  static Result<std::unique_ptr<InProcessExtension>> Create(std::string name, std::string version,
                                                            Options options);
  ~InProcessExtension() override;

  Extension& handle();
  std::shared_ptr<Extension> shared();
  // Runs handle().Run() on a new thread. Call once.
  void Start();
  // Waits up to timeout for Run() to return and gives its result; fails on a timeout.
  Result<Status> Wait(Timeout timeout = kDefaultTimeout);

 private:
  InProcessExtension(int toExt, int fromExt, int fromExtErr, std::shared_ptr<Extension> ext,
                     int extIn, int extOut, int extErr);
  struct Runner;
  std::unique_ptr<Runner> runner_;
};

struct SpawnOptions {
  std::vector<std::string> env;  // extra NAME=VALUE entries; they replace inherited ones
  std::string cwd;               // working directory; empty: the current one
  std::optional<uid_t> uid;      // run as this user (and gid) when set, e.g. for
  std::optional<gid_t> gid;      // tests of permission failures under root
};

// A built extension program running as a child process.
class ChildExtension : public HostEnd {
 public:
  // Starts argv[0] (searched in PATH when it holds no '/') with the given arguments. Fails
  // when the pipes cannot be made or the program cannot be started.
  static Result<std::unique_ptr<ChildExtension>> Spawn(const std::vector<std::string>& argv,
                                                       const SpawnOptions& options = {});
  ~ChildExtension() override;  // kills the child if it still runs, and reaps it

  pid_t pid() const noexcept { return pid_; }
  // Waits up to timeout for the child to exit; returns its exit status, or 128+signal when a
  // signal ended it. Fails on a timeout.
  Result<int> Wait(Timeout timeout = kDefaultTimeout);
  // Sends signal to the child, unless it has been reaped.
  void Kill(int signal);

 private:
  ChildExtension(int toExt, int fromExt, int fromExtErr, pid_t pid);
  pid_t pid_;
  bool reaped_ = false;
  std::optional<int> status_;
};

}  // namespace kivext::testing
