// The README's example extension, driven through the public test harness as its author would.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <kivext/testing.hpp>

namespace {

using kivext::testing::ChildExtension;

// Runs the built example as a child process and compares the frames it sends, then compares its
// source with the README. The fixture waits for "ready" before a test body and afterwards requires
// a requested shutdown to end with status 0, so a bad exit fails the test too. readFile gives an
// empty string when the file cannot be opened.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class HelloTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto spawned = ChildExtension::Spawn({KIVEXT_HELLO});
    ASSERT_TRUE(spawned.ok()) << spawned.error().message;
    ext = std::move(*spawned);
    ASSERT_TRUE(ext->ReadFrameOf("ready").ok());
  }
  void TearDown() override {
    // TearDown runs even after a fatal failure in SetUp, and ext is null if the spawn failed.
    if (!ext) return;
    ASSERT_TRUE(ext->SendShutdown().ok());
    auto status = ext->Wait();
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(*status, 0);
  }
  std::unique_ptr<ChildExtension> ext;
};

TEST_F(HelloTest, CommandOpensThePanelAndKeysRenderIt) {
  ASSERT_TRUE(ext->SendCommand("1", "hello", "Ada").ok());
  auto reply = ext->ReadFrameOf("command_response", "1");
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(
      reply->line,
      R"({"type":"command_response","id":"1","action":"open_panel","open_panel":)"
      R"({"id":"hello-main","title":"Hello","lines":["Hello, Ada!"],"footer":"any key counts"}})");

  // Both keys are sent before a render is read, so counts 1 and 2 show they were handled in order.
  ASSERT_TRUE(ext->SendPanelKey("hello-main", "up").ok());
  ASSERT_TRUE(ext->SendPanelKey("hello-main", "down").ok());
  auto first = ext->ReadFrameOf("panel_render");
  auto second = ext->ReadFrameOf("panel_render");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->line.find(R"("lines":["last key: up","keys: 1"])"), std::string::npos);
  EXPECT_NE(second->line.find(R"("lines":["last key: down","keys: 2"])"), std::string::npos);
}

TEST_F(HelloTest, ToolEchoesItsArguments) {
  // The host's writer sends the arguments compacted, as every frame's raw values.
  ASSERT_TRUE(ext->SendToolCall("7", "shout", kivext::RawJSON(R"({"a": [1, 2]})")).ok());
  auto result = ext->ReadFrameOf("tool_result", "7");
  ASSERT_TRUE(result.ok()) << result.error().message;
  // The arguments come back inside a JSON string, hence the escaped quotes; [1, 2] has lost its
  // space.
  EXPECT_EQ(
      result->line,
      R"({"type":"tool_result","id":"7","content":[{"type":"text","text":"{\"a\":[1,2]}"}]})");
}

// The README shows the example's source; it must be the file that is built and tested here.
TEST(HelloReadme, ShowsTheBuiltSource) {
  const std::string root = std::string(KIVEXT_TESTS_DIR) + "/..";
  const std::string source = readFile(root + "/examples/extensions/hello/main.cpp");
  // Without this check an unreadable source would turn the search below into one for an empty code
  // block.
  ASSERT_FALSE(source.empty());
  EXPECT_NE(readFile(root + "/README.md").find("```cpp\n" + source + "```\n"), std::string::npos)
      << "README.md does not show examples/extensions/hello/main.cpp as it stands";
}

}  // namespace
