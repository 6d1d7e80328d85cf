#include "child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

namespace kivext_host {
namespace {

using std::chrono::milliseconds;

// A child that never reads its input: a frame larger than the pipe holds is cut part-way.
TEST(ChildProcessTest, AWriteCutPartWayClosesTheInputForGood) {
  auto child = ChildProcess::Spawn("/bin/sleep", {"sleep", "30"});
  ASSERT_TRUE(child.ok()) << child.error().message;
  const std::string frame(300000, 'x');
  auto st = child->Write(frame + "\n", Clock::now() + milliseconds(200));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("it is not reading its input"), std::string::npos);
  EXPECT_NE(st.error().message.find(" of 300001 bytes of the frame were written"),
            std::string::npos)
      << st.error().message;
  EXPECT_TRUE(child->inputCut());
  EXPECT_FALSE(child->stdinOpen());

  // Nothing more goes into the half-written line, however small.
  st = child->Write("{}\n", Clock::now() + milliseconds(200));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("an earlier frame was cut off part-way"), std::string::npos)
      << st.error().message;
  EXPECT_EQ(child->EndGroup(milliseconds(2000)), SIGTERM);
}

// A frame that went out whole leaves the input open for the next one.
TEST(ChildProcessTest, AWholeWriteKeepsTheInputOpen) {
  auto child = ChildProcess::Spawn("/bin/cat", {"cat"});
  ASSERT_TRUE(child.ok()) << child.error().message;
  EXPECT_TRUE(child->Write("{}\n", Clock::now() + milliseconds(2000)).ok());
  EXPECT_FALSE(child->inputCut());
  EXPECT_TRUE(child->stdinOpen());
}

}  // namespace
}  // namespace kivext_host
