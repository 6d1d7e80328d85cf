// A structured tool result and a prompt with named arguments answered inside a batch, where
// the runtime cannot answer from the result's record and sends it as a frame through the
// mapping instead: the response in the batch must be byte for byte the one given alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp_process.hpp"

namespace {

using mcp_tests::McpProcess;

std::string call(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
         R"(","params":)" + params + "}";
}

// The response's bytes without its id, which differs between the two ways of asking.
std::string withoutId(std::string response) {
  const std::size_t at = response.find(R"(,"result")");
  return at == std::string::npos ? response : response.substr(at);
}

TEST(McpStructuredBatch, ABatchedAnswerIsTheOneGivenAlone) {
  const struct {
    const char* name;
    std::string method;
    std::string params;
  } cases[] = {
      {"structured content", "tools/call",
       R"({"name":"test_structured_add","arguments":{"a":40,"b":2}})"},
      {"a structured tool's error", "tools/call",
       R"({"name":"test_structured_add","arguments":{"a":9223372036854775807,"b":1}})"},
      {"mixed content blocks", "tools/call", R"({"name":"test_resource_link","arguments":{}})"},
      {"named prompt arguments", "prompts/get",
       R"({"name":"test_prompt_with_arguments","arguments":{"arg1":"a","arg2":"b c"}})"},
      {"prompt messages", "prompts/get", R"({"name":"test_prompt_with_image"})"},
  };
  const std::string dataDir =
      (std::filesystem::temp_directory_path() / "kivext-structured-batch").string();
  std::filesystem::create_directories(dataDir);
  McpProcess p({KIVEXT_EVERYTHING}, {"KIVEXT_PROTOCOL=mcp", "KIVEXT_DATA_DIR=" + dataDir});
  // Batches are part of this version alone.
  ASSERT_TRUE(p.Send(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"));
  ASSERT_TRUE(p.ReadLine());
  int id = 1;
  for (const auto& c : cases) {
    ASSERT_TRUE(p.Send(call(id++, c.method, c.params))) << c.name;
    auto alone = p.ReadLine();
    ASSERT_TRUE(alone) << c.name << p.err();
    ASSERT_TRUE(p.Send("[" + call(id++, c.method, c.params) + "]")) << c.name;
    auto batched = p.ReadLine();
    ASSERT_TRUE(batched) << c.name << p.err();
    ASSERT_TRUE(batched->size() > 2 && batched->front() == '[' && batched->back() == ']')
        << c.name << ": " << *batched;
    EXPECT_EQ(withoutId(batched->substr(1, batched->size() - 2)), withoutId(*alone)) << c.name;
  }
  p.CloseStdin();
  auto status = p.Wait();
  ASSERT_TRUE(status) << p.err();
  std::filesystem::remove_all(dataDir);
}

}  // namespace
