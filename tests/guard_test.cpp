// The guard program as a host runs it: spawned as a child and spoken with through the public
// harness, its diagnostics on stderr and its exit status checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <kivext/testing.hpp>

#ifdef KIVEXT_GUARD

namespace {

using kivext::RawJSON;
using kivext::testing::ChildExtension;
using kivext::testing::InterceptAnswer;
using kivext::testing::InterceptRequest;

// Runs the guard as a child process, one for each test, and checks its frames, its stderr and its
// exit status. startGuard records a failed spawn and returns null, so a test must check the
// pointer first; a failed handshake is recorded too, but the process is still returned. One test
// sends two intercepts and then asks for a shutdown, the other just closes the input.
std::unique_ptr<ChildExtension> startGuard() {
  auto spawned = ChildExtension::Spawn({KIVEXT_GUARD});
  EXPECT_TRUE(spawned.ok()) << spawned.error().message;
  if (!spawned.ok()) return nullptr;
  auto startup = (*spawned)->Handshake();
  EXPECT_TRUE(startup.ok()) << startup.error().message;
  return std::move(*spawned);
}

TEST(GuardProgram, BlocksRedactsAndEndsCleanlyOnShutdown) {
  auto guard = startGuard();
  ASSERT_NE(guard, nullptr);

  InterceptRequest call;
  call.ID = "1";
  call.Event = "tool_call";
  call.ToolName = "bash";
  call.ToolArgs = RawJSON(R"({"command":"sudo rm -rf /"})");
  ASSERT_TRUE(guard->SendIntercept(call).ok());
  // The request object is reused, so Event keeps its "tool_call" from the first request.
  call.ID = "2";
  call.ToolName = "http";
  call.ToolArgs = RawJSON(R"({"headers":{"x-api-key":"sk-abcdefghijklmnopqrstuvwx"}})");
  ASSERT_TRUE(guard->SendIntercept(call).ok());

  // The two run on tasks of their own and may be answered in either order.
  auto blocked = guard->ReadFrameOf("event_intercept_response", "1");
  auto rewritten = guard->ReadFrameOf("event_intercept_response", "2");
  ASSERT_TRUE(blocked.ok() && rewritten.ok());
  // Comparing the whole answer also shows that a blocked call carries nothing in its last two
  // fields.
  EXPECT_EQ(
      blocked->AsInterceptAnswer().value(),
      (InterceptAnswer{true, "guard: this command deletes the root or a home directory", {}, ""}));
  EXPECT_EQ(rewritten->Field("modified_args").bytes(), R"({"headers":{"x-api-key":"[redacted]"}})");
  EXPECT_FALSE(rewritten->Has("block"));

  std::vector<std::string> diagnostics;
  for (int i = 0; i < 2; ++i) {
    auto line = guard->ReadDiagnostic();
    ASSERT_TRUE(line.ok()) << line.error().message;
    diagnostics.push_back(*line);
  }
  // The order on stderr may vary as well; sorted, "blocked" comes before "redacted".
  std::sort(diagnostics.begin(), diagnostics.end());
  EXPECT_EQ(diagnostics,
            (std::vector<std::string>{
                "[guard] blocked bash: the command deletes the root or a home directory",
                "[guard] redacted 1 secret from the arguments of http"}));

  ASSERT_TRUE(guard->SendShutdown().ok());
  ASSERT_TRUE(guard->ReadFrameOf("shutdown_ack").ok());
  auto status = guard->Wait();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
}

TEST(GuardProgram, EndOfInputEndsItQuietly) {
  auto guard = startGuard();
  ASSERT_NE(guard, nullptr);
  guard->CloseInput();
  auto status = guard->Wait();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
  // Read after the exit, when no further line can be written: a failed read is the expected result
  // here.
  auto diag = guard->ReadDiagnostic();
  EXPECT_FALSE(diag.ok()) << "nothing on stderr, got: " << *diag;
}

}  // namespace

#else
// Keeps a visible skipped test in builds that do not define KIVEXT_GUARD.
TEST(GuardProgram, NeedsTheBuiltProgram) {
  GTEST_SKIP() << "guard is not part of this build";
}
#endif
