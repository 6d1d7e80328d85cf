// Runs todo-panel's handlers on host frames. The input's lines go one by one to a fresh
// extension over pipes, after a handshake that names a scratch data directory; a hello_ack in
// the input has its directories moved under the scratch directory, so nothing outside it is
// ever touched. Once every request has finished:
//   - every line the extension wrote is one JSON object;
//   - every request with an id that was read before "shutdown" is answered exactly once, and
//     nothing else is answered;
//   - Run ended with success;
//   - when the list loaded, todos.json decodes to the list in memory, and no save left a
//     temporary file behind.
// Lines starting with '#' before the first frame shape the first data directory's todos.json
// before anything runs: "#fifo", "#dir", "#link NAME" (a symbolic link to NAME beside it), or
// "#file BYTES" (repeated lines join with line feeds). A todos.json that did not load is then
// left exactly as it was made.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <kivext/testing.hpp>

#include <kivext/durable_file.hpp>
#include "app.hpp"
#include "extproto/extproto.hpp"
#include "extproto/records.hpp"
#include "todo_fuzz_support.hpp"

namespace {

using fuzzsupport::check;
using fuzzsupport::fail;
using kivext::testing::InProcessExtension;

constexpr kivext::testing::Timeout kWait{10000};
// Bounds a directory name taken from the input, so paths stay short of the system's limit.
constexpr std::size_t kMaxDirName = 48;
// Lines after "shutdown" are still sent, to see that none is acted on, but only while they fit
// in the pipe: nobody reads them, and a full pipe would block the host's write for good.
constexpr std::size_t kMaxBytesAfterShutdown = 16384;

// (answer type, id) -> how many times.
using Answers = std::map<std::pair<std::string, std::string>, int>;

// Returns dir moved under root: empty stays empty (the host gave none); otherwise only
// letters, digits, '_', '-', '/' and NUL bytes are kept, so no ".." can climb out.
std::string underRoot(const std::string& root, const std::string& dir) {
  if (dir.empty()) return dir;
  std::string out = root + "/d";
  for (char c : dir.substr(0, kMaxDirName)) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '/' || c == '\0';
    if (kept) out += c;
  }
  return out;
}

// Returns the type of the answer a request of this type gets, or nothing for other frames.
const char* answerType(const std::string& requestType) {
  if (requestType == "command_invoked") return "command_response";
  if (requestType == "tool_call") return "tool_result";
  if (requestType == "event_intercept") return "event_intercept_response";
  return nullptr;
}

// Returns the request's id when the line decodes into the record of its type, as the reader
// loop decodes it; a request that does not decode is dropped unanswered.
bool requestID(const std::string& type, std::string_view line, std::string& id) {
  auto take = [&](auto decoded) {
    if (!decoded.ok()) return false;
    id = decoded->ID;
    return true;
  };
  if (type == "command_invoked")
    return take(extproto::Decode<extproto::CommandInvokedFromHost>(line));
  if (type == "tool_call") return take(extproto::Decode<extproto::ToolCallFromHost>(line));
  return take(extproto::Decode<extproto::EventInterceptFromHost>(line));
}

// What the input made of todos.json before the first frame.
struct Shape {
  enum Kind { kNone, kFifo, kDir, kLink, kFile } kind = kNone;
  std::string bytes;  // the file's content, or the link's target
};

// Takes one leading '#' line into shape; returns false when the line is no such line.
bool takeShapeLine(std::string_view line, Shape& shape) {
  if (line.empty() || line[0] != '#') return false;
  const std::string_view rest = line.substr(1);
  if (rest == "fifo") {
    shape.kind = Shape::kFifo;
  } else if (rest == "dir") {
    shape.kind = Shape::kDir;
  } else if (rest.rfind("link ", 0) == 0) {
    shape.kind = Shape::kLink;
    shape.bytes.clear();
    for (char c : rest.substr(5, kMaxDirName)) {
      if (c != '/' && c != '\0') shape.bytes += c;  // stays beside the link
    }
    if (shape.bytes.empty() || shape.bytes == "." || shape.bytes == "..") shape.bytes = "target";
  } else if (rest.rfind("file ", 0) == 0) {
    if (shape.kind == Shape::kFile) shape.bytes += '\n';
    if (shape.kind != Shape::kFile) shape.bytes.clear();
    shape.kind = Shape::kFile;
    shape.bytes += rest.substr(5);
  }
  return true;
}

// Returns the type bits of what stands at path (not following a link), 0 when nothing does.
mode_t typeAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

class Session {
 public:
  explicit Session(const std::string& root)
      : root_(root),
        ext_(fuzzsupport::makeExtension()),
        app_(std::make_shared<todo::app>(ext_->handle())) {
    todo::registerHandlers(app_);
    ext_->Start();
    kivext::HostInfo host;
    host.ProtocolVersion = 1;
    host.DataDir = root_ + "/data";
    check(ext_->SendHelloAck(host).ok(), "cannot send the first handshake");
  }

  ~Session() { ext_.reset(); }  // waits for the extension before the handlers let the app go

  // Makes the first data directory's todos.json as shape says. Call before the first frame.
  void makeShape(const Shape& shape) {
    shape_ = shape;
    if (shape.kind == Shape::kNone) return;
    const std::string dir = root_ + "/data";
    check(::mkdir(dir.c_str(), 0755) == 0, "cannot make the data directory", dir);
    shapePath_ = dir + "/todos.json";
    bool made = false;
    switch (shape.kind) {
      case Shape::kFifo:
        made = ::mkfifo(shapePath_.c_str(), 0644) == 0;
        break;
      case Shape::kDir:
        made = ::mkdir(shapePath_.c_str(), 0755) == 0;
        break;
      case Shape::kLink:
        made = ::symlink(shape.bytes.c_str(), shapePath_.c_str()) == 0;
        break;
      case Shape::kFile:
        fuzzsupport::writeFile(shapePath_, shape.bytes);
        made = true;
        break;
      case Shape::kNone:
        break;
    }
    check(made, "cannot make todos.json's shape", shapePath_);
    shapeType_ = typeAt(shapePath_);
  }

  // Sends one line as the host would, counting the answer it is owed. Returns false once the
  // extension's input is closed.
  bool send(std::string_view line) {
    auto frame = extproto::Decode<extproto::Frame>(line);
    if (stopped_) {
      afterShutdown_ += line.size() + 1;
      if (afterShutdown_ > kMaxBytesAfterShutdown) return false;
    }
    if (frame.ok() && frame->Type == "hello_ack") {
      auto ack = extproto::Decode<extproto::HelloAckFromHost>(line);
      if (ack.ok()) {
        const kivext::HostInfo host{ack->ProtocolVersion,
                                    ack->KivVersion,
                                    ack->Provider,
                                    ack->Model,
                                    ack->CWD,
                                    underRoot(root_, ack->ExtensionDir),
                                    underRoot(root_, ack->DataDir)};
        return ext_->SendHelloAck(host).ok();
      }
    }
    if (frame.ok() && !stopped_) {
      if (const char* answer = answerType(frame->Type)) {
        std::string id;
        if (requestID(frame->Type, line, id)) ++owed_[{answer, std::move(id)}];
      }
      stopped_ = frame->Type == "shutdown";
    }
    return ext_->SendLine(line).ok();
  }

  void finishAndCheck() {
    ext_->CloseInput();
    auto run = ext_->Wait(kWait);
    check(run.ok(), "Run did not return after the end of input");
    check(run->ok(), "Run failed", run->ok() ? "" : run->error().message);
    check(ext_->handle().WaitForTasks(kWait), "handler tasks did not finish");

    Answers answered;
    std::string all;
    for (const auto& f : fuzzsupport::framesUntilEnd(*ext_)) {
      all += f.line + "\n";
      check(fuzzsupport::isOneObject(f.line), "a written line is not one JSON object", f.line);
      if (f.type == "command_response" || f.type == "tool_result" ||
          f.type == "event_intercept_response") {
        ++answered[{f.type, f.id}];
      }
    }
    if (answered != owed_) fail("requests and answers differ", describe(answered) + "\n" + all);

    checkStore();
  }

 private:
  std::string describe(const Answers& answered) const {
    std::string out = "owed:";
    for (const auto& [k, n] : owed_)
      out += " " + k.first + "/" + k.second + "x" + std::to_string(n);
    out += "\nanswered:";
    for (const auto& [k, n] : answered)
      out += " " + k.first + "/" + k.second + "x" + std::to_string(n);
    return out;
  }

  void checkStore() {
    std::lock_guard<std::mutex> lock(app_->mu);
    if (app_->loaded) {
      // A file the input made, loaded and never saved, holds the cursor as it was written,
      // before the load's clamp.
      todo::app saved(ext_->handle());
      saved.st = fuzzsupport::decodeSaved(app_->path);
      todo::clampLocked(saved);
      check(saved.st == app_->st, "todos.json differs from the list in memory", app_->path);
    }
    if (shape_.kind != Shape::kNone) {
      const bool loadedThere = app_->loaded && app_->path == shapePath_;
      check(!loadedThere || shape_.kind == Shape::kFile || shape_.kind == Shape::kLink,
            "a todos.json that is not a regular file loaded", shapePath_);
      check(typeAt(shapePath_) == shapeType_, "todos.json changed its kind", shapePath_);
      std::string bytes;
      if (!loadedThere && shape_.kind == Shape::kFile) {
        check(fuzzsupport::readFile(shapePath_, bytes) && bytes == shape_.bytes,
              "a todos.json that did not load was changed", bytes);
      }
    }
    const std::string prefix = kivext::DurableTempPrefix("todos.json");
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root_, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      check(name.rfind(prefix, 0) != 0, "a save left its temporary file", it->path().string());
    }
  }

  std::string root_;
  std::unique_ptr<InProcessExtension> ext_;
  std::shared_ptr<todo::app> app_;  // shared with the handlers, as the program does
  Answers owed_;
  Shape shape_;
  std::string shapePath_;
  mode_t shapeType_ = 0;
  bool stopped_ = false;
  std::size_t afterShutdown_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzzsupport::ScratchDir dir;
  {
    Session session(dir.path());
    Shape shape;
    bool framesBegun = false;
    std::size_t start = 0;
    while (start < input.size()) {
      std::size_t end = input.find('\n', start);
      if (end == std::string_view::npos) end = input.size();
      const std::string_view line = input.substr(start, end - start);
      start = end + 1;
      if (!framesBegun && takeShapeLine(line, shape)) continue;
      if (!framesBegun) session.makeShape(shape);
      framesBegun = true;
      if (!session.send(line)) break;
    }
    if (!framesBegun) session.makeShape(shape);
    session.finishAndCheck();
  }
  return 0;
}
