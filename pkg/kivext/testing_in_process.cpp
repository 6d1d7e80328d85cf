// InProcessExtension: a handle on three pipes whose Run() goes on a thread of its own.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <kivext/testing.hpp>

namespace kivext::testing {

struct InProcessExtension::Runner {
  std::shared_ptr<Extension> ext;
  int extIn, extOut, extErr;  // the extension's pipe ends, held as long as it may use them
  std::thread thread;

  std::mutex m;
  std::condition_variable cv;
  std::optional<Status> status;  // Run's result, once it has returned
};

namespace {

// How long the destructor waits for handler tasks before it leaves their pipe ends open.
constexpr Timeout kTaskGrace{5000};

}  // namespace

std::unique_ptr<InProcessExtension> InProcessExtension::Create(std::string name,
                                                               std::string version) {
  int in[2], out[2], err[2];
  // Pipes are the only resource here; a test process that cannot make three is broken.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return nullptr;
  }
  std::shared_ptr<Extension> ext =
      New(std::move(name), std::move(version), Streams{in[0], out[1], err[1]});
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
  CloseInput();
  if (runner_->thread.joinable()) runner_->thread.join();
  // A task still running may write to the extension's ends; closing them under it could hand
  // their numbers to an unrelated file. Only a handler that never returns leaves them open.
  if (runner_->ext->WaitForTasks(kTaskGrace)) {
    for (int fd : {runner_->extIn, runner_->extOut, runner_->extErr}) ::close(fd);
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
    std::lock_guard<std::mutex> lock(r->m);
    r->status = std::move(st);
    r->cv.notify_all();
  });
}

Result<Status> InProcessExtension::Wait(Timeout timeout) {
  std::unique_lock<std::mutex> lock(runner_->m);
  if (!runner_->cv.wait_for(lock, timeout, [&] { return runner_->status.has_value(); })) {
    return Error{"timed out waiting for Run to return"};
  }
  return *runner_->status;
}

}  // namespace kivext::testing
