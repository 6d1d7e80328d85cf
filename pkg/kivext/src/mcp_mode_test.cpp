// MCP mode serving sessions: each session's lines reach its own mapping and its answers come
// back tagged with its key, a frame about a request goes to the session that made it, a frame
// about none to every session, and a session that has ended hears nothing more.
#include "mcp_mode.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace kivext::detail {
namespace {

std::string initialize(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"sessions","version":"1"}}})";
}
constexpr char kInitialized[] = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
constexpr char kPrompt[] =
    R"({"jsonrpc":"2.0","id":7,"method":"prompts/get","params":{"name":"hello"}})";

// The lines of text, each without its line feed.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  return lines;
}

class McpSessionsTest : public ::testing::Test {
 protected:
  McpSessionsTest()
      : mode_(mcp::ExtensionInfo{"ext", "1.0", {}, {{"hello", "says hello"}}},
              McpHost{"/", "/", "/data"}, [this](std::string_view d) { log_.emplace_back(d); }) {
    mode_.ServeSessions();
  }

  // A client line of session key; what it made for the runtime is appended to inputs, and
  // what the client got is returned.
  std::string client(std::uint64_t key, const std::string& message) {
    std::string toClient;
    mode_.OnClientLine(std::to_string(key) + " " + message, inputs_, toClient);
    return toClient;
  }

  // Opens session key and initializes it.
  void open(std::uint64_t key) {
    mode_.OpenSession(key);
    const auto answer = linesOf(client(key, initialize(1)));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer[0].starts_with(std::to_string(key) + R"( {"jsonrpc":"2.0","id":1,)"))
        << answer[0];
    EXPECT_EQ(client(key, kInitialized), "");
  }

  // What the runtime's frame line makes for the clients.
  std::string frame(const std::string& line) {
    std::string out;
    mode_.Take(line + "\n", out);
    return out;
  }

  McpMode mode_;
  std::deque<HostInput> inputs_;
  std::vector<std::string> log_;
};

TEST_F(McpSessionsTest, TheRuntimeHasOneHelloAckWhateverTheSessions) {
  open(3);
  open(4);
  ASSERT_EQ(inputs_.size(), 1u);
  EXPECT_TRUE(inputs_[0].line.starts_with(R"({"type":"hello_ack",)")) << inputs_[0].line;
}

TEST_F(McpSessionsTest, AReplyGoesToTheSessionWhoseRequestItAnswers) {
  open(3);
  open(4);
  inputs_.clear();
  EXPECT_EQ(client(4, kPrompt), "");
  EXPECT_EQ(client(3, kPrompt), "");
  ASSERT_EQ(inputs_.size(), 2u);
  // Each session's frame ids start with its key, so both requests with id 7 stay apart.
  EXPECT_NE(inputs_[0].line.find(R"("id":"4.)"), std::string::npos) << inputs_[0].line;
  EXPECT_NE(inputs_[1].line.find(R"("id":"3.)"), std::string::npos) << inputs_[1].line;

  const std::string id4 = inputs_[0].line.substr(inputs_[0].line.find(R"("id":"4.)") + 6, 3);
  const auto toFour = linesOf(frame(R"({"type":"command_response","id":")" + id4 +
                                    R"(","action":"display","display":"for four"})"));
  ASSERT_EQ(toFour.size(), 1u);
  EXPECT_TRUE(toFour[0].starts_with(R"(4 {"jsonrpc":"2.0","id":7,)")) << toFour[0];
  EXPECT_NE(toFour[0].find("for four"), std::string::npos) << toFour[0];
}

TEST_F(McpSessionsTest, AFrameAboutNoRequestGoesToEverySessionAtItsOwnLevel) {
  open(3);
  open(4);
  open(5);
  const std::string quiet = R"({"jsonrpc":"2.0","id":2,"method":"logging/setLevel",)"
                            R"("params":{"level":"error"}})";
  ASSERT_EQ(linesOf(client(5, quiet)).size(), 1u);
  const auto lines = linesOf(frame(R"({"type":"notify","level":"info","message":"hi all"})"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("3 ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("4 ")) << lines[1];
  for (const std::string& l : lines) EXPECT_NE(l.find("hi all"), std::string::npos) << l;
}

TEST_F(McpSessionsTest, AnEndedSessionHearsNothingMore) {
  open(3);
  open(4);
  inputs_.clear();
  EXPECT_EQ(client(4, kPrompt), "");
  ASSERT_EQ(inputs_.size(), 1u);
  const std::string id = inputs_[0].line.substr(inputs_[0].line.find(R"("id":"4.)") + 6, 3);
  mode_.CloseSession(4);
  // Its reply is answered to nobody, its later lines reach no mapping.
  EXPECT_EQ(
      frame(R"({"type":"command_response","id":")" + id + R"(","action":"noop","display":"x"})"),
      "");
  EXPECT_EQ(client(4, kPrompt), "");
  const auto lines = linesOf(frame(R"({"type":"notify","level":"info","message":"still here"})"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("3 ")) << lines[0];
}

// Lines that name no open session, and frames whose id names none, go nowhere.
TEST_F(McpSessionsTest, LinesAndFramesOfNoSessionGoNowhere) {
  open(3);
  inputs_.clear();
  std::string toClient;
  for (const std::string& line : {std::string("9 ") + kPrompt, std::string(kPrompt),
                                  std::string(" ") + kPrompt, std::string("x3 ") + kPrompt}) {
    mode_.OnClientLine(line, inputs_, toClient);
  }
  EXPECT_EQ(toClient, "");
  EXPECT_TRUE(inputs_.empty());
  for (const char* id : {"9.1", "1", "x.1", "3"}) {
    EXPECT_EQ(frame(std::string(R"({"type":"command_response","id":")") + id +
                    R"(","action":"noop","display":"x"})"),
              "")
        << id;
  }
}

}  // namespace
}  // namespace kivext::detail
