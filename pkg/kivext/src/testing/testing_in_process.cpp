// InProcessExtension: a handle on three pipes whose Run() goes on a thread of its own.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <kivext/testing.hpp>

#include "sys_io.hpp"

namespace kivext::testing {

struct InProcessExtension::Runner {
  std::shared_ptr<Extension> ext;
  int extIn, extOut, extErr;  // the extension's pipe ends, held as long as it may use them
  std::thread thread;
  std::atomic<bool> abandon{false};  // set by the destructor: stop waiting for tasks

  std::mutex m;
  std::condition_variable cv;
  std::optional<Status> status;  // Run's result, once it has returned
  bool outputEnded = false;      // every task finished after Run returned; the output has ended
  bool done = false;             // the thread has nothing more to do

  // After Run has returned: once the tasks it started have finished, nothing writes to the
  // extension's output any more, so the host's end should see it end. The write ends are
  // replaced by /dev/null rather than closed: a descriptor number closed here could be handed
  // to an unrelated file that a late writer (test code calling the handle) would then write to.
  void endOutputWhenIdle() {
    while (!ext->WaitForTasks(Timeout(50))) {
      if (abandon.load()) return;
    }
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    for (int fd : {extOut, extErr}) {
      while (::dup2(null, fd) < 0 && errno == EINTR) {
      }
    }
    ::close(null);
    std::lock_guard<std::mutex> lock(m);
    outputEnded = true;
  }
};

namespace {

// How long the destructor waits for handler tasks before it leaves their pipe ends open.
constexpr Timeout kTaskGrace{5000};

}  // namespace

Result<std::unique_ptr<InProcessExtension>> InProcessExtension::Create(std::string name,
                                                                       std::string version) {
  return Create(std::move(name), std::move(version), Options{});
}

Result<std::unique_ptr<InProcessExtension>> InProcessExtension::Create(std::string name,
                                                                       std::string version,
                                                                       Options options) {
  int in[2], out[2], err[2];
  int* pipes[] = {in, out, err};
  int made = 0;
  for (; made < 3; ++made) {
    if (::pipe2(pipes[made], O_CLOEXEC) != 0) break;
  }
  if (made < 3) {
    const int pipeErrno = errno;
    for (int i = 0; i < made; ++i) ::close(pipes[i][0]), ::close(pipes[i][1]);
    return detail::systemError("in-process extension: pipe", pipeErrno);
  }
  std::shared_ptr<Extension> ext =
      New(std::move(name), std::move(version), options, Streams{in[0], out[1], err[1]});
  return std::unique_ptr<InProcessExtension>(
      new InProcessExtension(in[1], out[0], err[0], std::move(ext), in[0], out[1], err[1]));
}

InProcessExtension::InProcessExtension(int toExt, int fromExt, int fromExtErr,
                                       std::shared_ptr<Extension> ext, int extIn, int extOut,
                                       int extErr)
    : HostEnd(toExt, fromExt, fromExtErr), runner_(std::make_unique<Runner>()) {
  runner_->ext = std::move(ext);
  runner_->extIn = extIn;
  runner_->extOut = extOut;
  runner_->extErr = extErr;
}

InProcessExtension::~InProcessExtension() {
  Runner& r = *runner_;
  CloseInput();
  bool idle;
  if (r.thread.joinable()) {
    {
      std::unique_lock<std::mutex> lock(r.m);
      (void)r.cv.wait_for(lock, kTaskGrace, [&] { return r.done; });
    }
    r.abandon = true;
    r.thread.join();
    idle = r.outputEnded;
  } else {
    idle = r.ext->WaitForTasks(kTaskGrace);
  }
  // A task still running may write to the extension's ends; closing them under it could hand
  // their numbers to an unrelated file. Only a handler that never returns leaves them open.
  if (idle) {
    for (int fd : {r.extIn, r.extOut, r.extErr}) ::close(fd);
  }
  closeAll();
}

Extension& InProcessExtension::handle() {
  return *runner_->ext;
}

std::shared_ptr<Extension> InProcessExtension::shared() {
  return runner_->ext;
}

void InProcessExtension::Start() {
  Runner* r = runner_.get();
  r->thread = std::thread([r] {
    Status st = r->ext->Run();
    {
      std::lock_guard<std::mutex> lock(r->m);
      r->status = std::move(st);
      r->cv.notify_all();
    }
    r->endOutputWhenIdle();
    std::lock_guard<std::mutex> lock(r->m);
    r->done = true;
    r->cv.notify_all();
  });
}

Result<Status> InProcessExtension::Wait(Timeout timeout) {
  std::unique_lock<std::mutex> lock(runner_->m);
  if (!runner_->cv.wait_for(lock, timeout, [&] { return runner_->status.has_value(); })) {
    return Error{"timed out waiting for Run to return", ErrorCode::kTimedOut};
  }
  return *runner_->status;
}

}  // namespace kivext::testing
