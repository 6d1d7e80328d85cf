// Uses the installed SDK as an extension's own tests would: a tool registered on an
// in-process handle, called through the harness, its reply checked with the JSON reader.
// Exits 0 when the reply is right.
#include <chrono>
#include <cstdio>
#include <string>

#include <kivext/json/reader.hpp>
#include <kivext/kivext.hpp>
#include <kivext/testing.hpp>

int main() {
  auto made = kivext::testing::InProcessExtension::Create("consumer", "1.0");
  if (!made.ok()) return 1;
  auto& ext = *made;
  ext->handle().Tool("twice", "", kivext::RawJSON(), [](const kivext::RawJSON& args) {
    return kivext::TextResult(args.bytes() + args.bytes());
  });
  ext->Start();
  if (!ext->SendToolCall("1", "twice", kivext::RawJSON("\"ab\"")).ok()) return 1;
  auto reply = ext->ReadFrameOf("tool_result", "1", std::chrono::seconds(10));
  if (!reply.ok()) {
    std::fprintf(stderr, "%s\n", reply.error().message.c_str());
    return 1;
  }
  const std::string want =
      R"({"type":"tool_result","id":"1","content":[{"type":"text","text":"\"ab\"\"ab\""}]})";
  if (reply->line != want) {
    std::fprintf(stderr, "got %s\n", reply->line.c_str());
    return 1;
  }
  ext->CloseInput();
  auto status = ext->Wait();
  return status.ok() && status->ok() ? 0 : 1;
}
