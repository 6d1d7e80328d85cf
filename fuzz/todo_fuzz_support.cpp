#include "todo_fuzz_support.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <kivext/json/reader.hpp>

#include <kivext/file_sys.hpp>
#include "store_file.hpp"

namespace fuzzsupport {
namespace {

// Generous: a loaded machine under the sanitizers may take a while, and a wait that runs out
// is reported as a hang.
constexpr kivext::testing::Timeout kWait{10000};

constexpr const char* kMarkerLevel = "fuzz-marker";
constexpr const char* kMarkerLine = R"({"type":"notify","level":"fuzz-marker","message":"end"})";

std::string scratchRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Flushing to disk is skipped: the targets check what a save writes and how the list reads
// back, not that it survives a power cut (the store's own tests do that), and a real flush
// costs about 10 ms on an ordinary disk, which would hold a target to a few dozen runs a
// second. A bad descriptor still fails as it would.
int flushSkipped(int fd) {
  return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0;
}

}  // namespace

std::unique_ptr<kivext::testing::InProcessExtension> makeExtension() {
  auto made = kivext::testing::InProcessExtension::Create("todo-panel", "0.3.0");
  if (!made.ok()) fail("cannot make the extension", made.error().message);
  return std::move(*made);
}

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

ScratchDir::ScratchDir() {
  std::string tmpl = scratchRoot() + "/kivext-fuzz-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp failed", tmpl);
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool readFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

void writeFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create", path);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) fail("cannot write", path);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

bool isOneObject(std::string_view line) {
  kivext::json::Reader r(line);
  auto kind = r.Peek();
  return kind.ok() && *kind == kivext::json::Kind::kObject && r.Skip().ok() && r.Finish().ok();
}

std::vector<kivext::testing::OutFrame> framesUntilMarker(kivext::testing::InProcessExtension& ext) {
  ext.handle().Notify(kMarkerLevel, "end");
  std::vector<kivext::testing::OutFrame> frames;
  for (;;) {
    auto f = ext.ReadFrame(kWait);
    if (!f.ok()) fail("the extension's output stopped before the marker", f.error().message);
    if (f->line == kMarkerLine) return frames;
    frames.push_back(std::move(*f));
  }
}

std::vector<kivext::testing::OutFrame> framesUntilEnd(kivext::testing::HostEnd& ext) {
  std::vector<kivext::testing::OutFrame> frames;
  for (;;) {
    auto f = ext.ReadFrame(kWait);
    if (!f.ok()) {
      if (f.error().message.find("has ended") == std::string::npos) {
        fail("the extension's output did not end", f.error().message);
      }
      return frames;
    }
    frames.push_back(std::move(*f));
  }
}

todo::store decodeSaved(const std::string& path) {
  std::string bytes;
  if (!readFile(path, bytes)) fail("todos.json is missing after a load", path);
  auto st = todo::decodeStore(bytes);
  if (!st.ok()) fail("todos.json as saved does not decode", st.error().message + "\n" + bytes);
  return std::move(*st);
}

LiveExtension& liveExtension(const std::string& dataDir) {
  static LiveExtension* live = [&] {
    auto* l = new LiveExtension;
    l->dataDir = dataDir;
    l->ext = makeExtension();
    l->app = std::make_shared<todo::app>(l->ext->handle());
    todo::registerHandlers(l->app);
    l->ext->Start();
    kivext::HostInfo host;
    host.ProtocolVersion = 1;
    host.DataDir = dataDir;
    if (!l->ext->SendHelloAck(host).ok()) fail("cannot send the handshake");
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (l->ext->handle().Host().DataDir != dataDir) {
      if (std::chrono::steady_clock::now() > until) fail("the handshake was never stored");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    framesUntilMarker(*l->ext);  // the start-up frames, so that runs see only their own
    return l;
  }();
  return *live;
}

const std::string& processScratch() {
  // Removed by atexit, not by a destructor: the live extension's threads may still run while
  // static objects are destroyed.
  static ScratchDir* dir = [] {
    auto* d = new ScratchDir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(processScratch(), ec);
    });
    return d;
  }();
  return dir->path();
}

}  // namespace fuzzsupport

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  kivext::ActiveFileSys().fsync = &fuzzsupport::flushSkipped;
  return 0;
}
