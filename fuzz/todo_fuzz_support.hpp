// Pieces shared by the fuzz targets that drive todo-panel: a scratch directory, whole-file
// helpers, the check that aborts with a report, and a running extension with an app on it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kivext/testing.hpp>

#include "app.hpp"
#include "store.hpp"

namespace fuzzsupport {

// Prints what failed, with the detail that shows it, and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(std::string_view what, std::string_view detail = "");
inline void check(bool ok, std::string_view what, std::string_view detail = "") {
  if (!ok) fail(what, detail);
}

// Returns a todo-panel handle on pipes, not started yet; fails the run when it cannot be made.
std::unique_ptr<kivext::testing::InProcessExtension> makeExtension();

// A fresh directory under $TMPDIR (else /tmp), removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Returns the content of the file at path, or nothing when it cannot be opened.
bool readFile(const std::string& path, std::string& out);
void writeFile(const std::string& path, std::string_view bytes);

// Returns whether line holds exactly one JSON object.
bool isOneObject(std::string_view line);

// Returns the frames' lines that the extension writes from now until a marker sent through
// the handle comes back, so the caller sees everything written before it. Fails the run when
// the marker does not come.
std::vector<kivext::testing::OutFrame> framesUntilMarker(kivext::testing::InProcessExtension& ext);

// Returns the lines the extension writes until its output ends (once Run has returned and its
// tasks have finished). Fails the run when a read times out first.
std::vector<kivext::testing::OutFrame> framesUntilEnd(kivext::testing::HostEnd& ext);

// Returns the store decoded from the file at path, which the extension wrote; fails the run
// when the file is missing or does not decode.
todo::store decodeSaved(const std::string& path);

// An extension that runs for the whole fuzzing process, its host handshake naming dataDir, and
// an app on it with todo-panel's handlers registered (the app's handlers may also be called
// directly). Made once per process and never destroyed: libFuzzer ends the process under it.
struct LiveExtension {
  std::unique_ptr<kivext::testing::InProcessExtension> ext;
  std::shared_ptr<todo::app> app;
  std::string dataDir;
};
LiveExtension& liveExtension(const std::string& dataDir);

// Returns the directory for the process's scratch files, made on first use and removed at
// exit.
const std::string& processScratch();

}  // namespace fuzzsupport
