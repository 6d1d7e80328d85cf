// A handle on the real stdout keeps the protocol on a private close-on-exec duplicate and
// points fd 1 at stderr from New on, so stray prints, before Run as well as from handlers,
// land in the diagnostics, not in the frames. Checked
// on a child: this test program itself, started with KIVEXT_STDOUT_CHILD set, becomes a tiny
// extension before GoogleTest's main prints anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>
#include <kivext/testing.hpp>

namespace kivext::runtest {
namespace {

using namespace std::chrono_literals;

struct stat stdoutAtStart {};

// Returns whether the descriptor now carrying the original stdout is close-on-exec.
std::string protocolDescriptor() {
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) continue;
    if (st.st_dev == stdoutAtStart.st_dev && st.st_ino == stdoutAtStart.st_ino) {
      return (fcntl(fd, F_GETFD) & FD_CLOEXEC) ? "cloexec" : "inherited";
    }
  }
  return "missing";
}

[[noreturn]] void runChild() {
  fstat(STDOUT_FILENO, &stdoutAtStart);
  auto ext = New("stray", "1");
  ext->Command("print", "", [](const std::string&) {
    std::printf("stray printf\n");
    std::fflush(stdout);
    (void)!::write(STDOUT_FILENO, "stray write\n", 12);
    return Errorf("printed");
  });
  ext->Command("fd", "", [](const std::string&) { return Errorf("%s", protocolDescriptor()); });
  // Between New and Run: the guard is already up.
  std::printf("printf before Run\n");
  std::fflush(stdout);
  (void)!::write(STDOUT_FILENO, "write before Run\n", 17);
  Status st = ext->Run();
  ext->WaitForTasks(2s);
  std::_Exit(st.ok() ? 0 : 1);
}

const bool kIsChild = [] {
  if (std::getenv("KIVEXT_STDOUT_CHILD") != nullptr) runChild();
  return false;
}();

std::string selfPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

TEST(RunStdout, StrayPrintsGoToStderrNotTheProtocol) {
  ASSERT_FALSE(kIsChild);
  testing::SpawnOptions o;
  o.env = {"KIVEXT_STDOUT_CHILD=1"};
  auto child = testing::ChildExtension::Spawn({selfPath()}, o);
  ASSERT_TRUE(child.ok()) << child.error().message;
  testing::ChildExtension& c = **child;
  EXPECT_EQ(c.ReadFrame()->type, "hello") << "a print before Run reached the protocol";
  ASSERT_TRUE(c.ReadFrameOf("ready").ok());
  EXPECT_EQ(c.ReadDiagnostic().value(), "printf before Run");
  EXPECT_EQ(c.ReadDiagnostic().value(), "write before Run");
  ASSERT_TRUE(c.SendCommand("1", "print", "").ok());
  EXPECT_EQ(c.ReadFrame()->line,
            R"({"type":"command_response","id":"1","action":"noop","error":"printed"})");
  EXPECT_EQ(c.ReadDiagnostic().value(), "stray printf");
  EXPECT_EQ(c.ReadDiagnostic().value(), "stray write");
  ASSERT_TRUE(c.SendCommand("2", "fd", "").ok());
  EXPECT_EQ(c.ReadFrame()->line,
            R"({"type":"command_response","id":"2","action":"noop","error":"cloexec"})");
  c.CloseInput();
  auto status = c.Wait();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace kivext::runtest
