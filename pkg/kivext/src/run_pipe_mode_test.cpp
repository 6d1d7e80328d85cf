// Run on pipes handed over in non-blocking mode: a read that finds no input yet and a write
// that finds the pipe full wait for the descriptor, and every frame still reaches the host
// whole, on a line of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kivext/extension.hpp>
#include <kivext/replies.hpp>

namespace kivext::runtest {
namespace {

using namespace std::chrono_literals;

struct PipeModeCase {
  const char* name;
  bool nonBlockingIn;
  bool nonBlockingOut;
};

class PipeMode : public ::testing::TestWithParam<PipeModeCase> {
 protected:
  void SetUp() override {
    for (int* p : {in, out, err}) ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    if (GetParam().nonBlockingIn) setNonBlocking(in[0]);
    if (GetParam().nonBlockingOut) setNonBlocking(out[1]);
  }
  void TearDown() override {
    for (int* p : {in, out, err}) {
      for (int i : {0, 1}) {
        if (p[i] >= 0) ::close(p[i]);
      }
    }
  }
  static void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

  // Reads the extension's output until `lines` line feeds have come, slowly: a few KiB at a
  // time, so that its writes meet a full pipe again and again.
  std::vector<std::string> readLines(std::size_t lines) {
    std::vector<std::string> all;
    std::string pending;
    char buf[4096];
    while (all.size() < lines) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        all.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
      std::this_thread::sleep_for(100us);
    }
    return all;
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(::write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
};

TEST_P(PipeMode, NoInputYetAndAFullPipeAreWaitedFor) {
  const std::string big(100000, 'b');
  auto ext = New("pipes", "1", Streams{in[0], out[1], err[1]});
  ext->Tool("big", "", RawJSON(), [&](const RawJSON&) { return TextResult(big); });
  Status result = Error{"not returned"};
  std::thread run([&] { result = ext->Run(); });
  // hello, register_tool, ready; then no input for a while.
  ASSERT_EQ(readLines(3).size(), 3u);
  std::this_thread::sleep_for(50ms);
  // Most of the pipe filled before the big answer comes, and two more answers behind it.
  const std::string filler = std::string(60000, 'f') + "\n";
  ASSERT_EQ(::write(out[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  send(R"({"type":"tool_call","id":"1","name":"big","args":{}})"
       "\n"
       R"({"type":"command_invoked","id":"2","name":"none","args":""})"
       "\n"
       R"({"type":"tool_call","id":"3","name":"big","args":{}})"
       "\n");
  const std::vector<std::string> lines = readLines(4);
  ::close(in[1]);
  in[1] = -1;
  run.join();
  EXPECT_TRUE(result.ok()) << result.error().message;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(60000, 'f'));
  const std::string bigReply = R"(","content":[{"type":"text","text":")" + big + R"("}]})";
  std::vector<std::string> answers(lines.begin() + 1, lines.end());
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(
      answers[0],
      R"({"type":"command_response","id":"2","action":"noop","error":"no handler for /none"})");
  EXPECT_EQ(answers[1], R"({"type":"tool_result","id":"1)" + bigReply);
  EXPECT_EQ(answers[2], R"({"type":"tool_result","id":"3)" + bigReply);
  ext->WaitForTasks(5s);
}

INSTANTIATE_TEST_SUITE_P(Modes, PipeMode,
                         ::testing::Values(PipeModeCase{"stdin", true, false},
                                           PipeModeCase{"stdout", false, true},
                                           PipeModeCase{"both", true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kivext::runtest
