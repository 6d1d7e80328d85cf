// The resources the conformance suite reads and subscribes to, a template with a variable, the
// completions it asks for, and two tools that show a client a resource update and lists that
// change while the extension runs.
#include "resources.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <kivext/kivext.hpp>

namespace everything {
namespace {

// A 1x1 red pixel, as bytes: the runtime sends them in base64.
constexpr char kRedPixel[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
    "\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\xfc\xcf"
    "\xc0\xf0\x1f\x00\x05\x05\x02\x00\x5f\xc8\xf1\xd2\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60"
    "\x82";

constexpr char kWatched[] = "test://watched-resource";
constexpr char kTemplate[] = "test://template/{id}/data";

// The candidates that start with what was typed, in order.
std::vector<std::string> startingWith(const std::vector<std::string>& all,
                                      const std::string& typed) {
  std::vector<std::string> out;
  for (const std::string& s : all) {
    if (s.starts_with(typed)) out.push_back(s);
  }
  return out;
}

}  // namespace

void addResources(kivext::Extension& ext) {
  ext.SetInstructions(
      "The everything extension serves every feature MCP clients can use: call its tools, get "
      "its prompts, read its resources at test://.");

  ext.Resource(
      {"test://static-text", "static-text", "Static text", "A fixed text resource", "text/plain"},
      [](const kivext::ResourceRead&) {
        return kivext::TextContents("This is the content of the static text resource.");
      });
  ext.Resource({"test://static-binary", "static-binary", "Static binary",
                "A fixed binary resource (a PNG image)", "image/png"},
               [](const kivext::ResourceRead&) {
                 return kivext::BytesContents(std::string(kRedPixel, sizeof kRedPixel - 1));
               });
  // Its text changes whenever test_touch_watched_resource is called, and subscribers hear of it.
  auto touches = std::make_shared<std::atomic<int>>(0);
  ext.Resource({kWatched, "watched-resource", "Watched resource",
                "A resource that test_touch_watched_resource changes", "text/plain"},
               [touches](const kivext::ResourceRead&) {
                 return kivext::TextContents("Watched resource content, touched " +
                                             std::to_string(touches->load()) + " times");
               });
  ext.ResourceTemplate(
      {kTemplate, "template-data", "Data by id", "The data of one id", "application/json"},
      [](const kivext::ResourceRead& read) {
        const std::string& id = read.Variable("id");
        std::string text = "{\"id\":";
        kivext::json::AppendString(text, id);
        text += ",\"templateTest\":true,\"data\":";
        kivext::json::AppendString(text, "Data for ID: " + id);
        text += '}';
        return kivext::TextContents(std::move(text));
      });

  ext.CompleteTemplateVariable(kTemplate, "id", [](const kivext::CompletionRequest& req) {
    return startingWith({"1", "12", "123", "200"}, req.Value);
  });
  // The conformance suite completes this prompt's argument; the prompt is registered with the
  // prompts, and the completer is keyed by its name alone.
  ext.CompletePromptArgument("test_prompt_with_arguments", "arg1",
                             [](const kivext::CompletionRequest& req) {
                               return startingWith({"paris", "park", "party"}, req.Value);
                             });
  ext.Command(
      "summarize_resource", "asks for a summary of the resource at the URI given",
      [](const std::string& uri) { return kivext::Prompt("Summarize the resource " + uri); });
  ext.CompletePromptArgument(
      "summarize_resource", "args", [](const kivext::CompletionRequest& req) {
        return startingWith({"test://static-text", "test://static-binary", kWatched}, req.Value);
      });

  const kivext::RawJSON none(R"({"type":"object","properties":{}})");
  ext.Tool("test_touch_watched_resource", "changes test://watched-resource", none,
           [touches](kivext::Extension& handle, const kivext::RawJSON&) {
             ++*touches;
             handle.ResourceUpdated(kWatched);
             return kivext::TextResult("touched");
           });
  // Registrations while the extension runs: an MCP client is told its lists changed.
  ext.Tool(
      "test_register_later", "registers a tool, a prompt and a resource", none,
      [none](kivext::Extension& handle, const kivext::RawJSON&) {
        handle.Tool("late_tool", "registered while running", none,
                    [](const kivext::RawJSON&) { return kivext::TextResult("late"); });
        handle.Command("late_prompt", "registered while running",
                       [](const std::string&) { return kivext::Prompt("late"); });
        handle.Resource(
            {"test://late-resource", "late-resource", "", "registered while running", "text/plain"},
            [](const kivext::ResourceRead&) { return kivext::TextContents("late"); });
        return kivext::TextResult("registered");
      });
}

}  // namespace everything
