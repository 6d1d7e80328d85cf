// What the program reports when it has no directory, cannot save, or cannot read its file,
// and how it recovers once the cause is gone.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "todo_support.hpp"

namespace todo_cross {
namespace {

using namespace std::chrono_literals;

TEST(NoDirectory, EveryHandlerReportsItsOwnExactMessage) {
  auto child = startTodo(hostWithDirs("", ""));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendCommand("1", "todo", "").ok());
  auto reply = child->ReadFrame();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(
      reply->line,
      R"({"type":"command_response","id":"1","action":"noop","error":"load todos: host did not provide extension_dir/data_dir"})");

  ASSERT_TRUE(child->SendToolCall("2", "todo_manage", kivext::RawJSON(toolArgs("list"))).ok());
  auto result = child->ReadFrame();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(
      result->line,
      R"({"type":"tool_result","id":"2","content":[{"type":"text","text":"load todos: host did not provide extension_dir/data_dir"}],"is_error":true})");

  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "a").ok());
  auto notify = child->ReadFrame();
  ASSERT_TRUE(notify.ok());
  EXPECT_EQ(
      notify->line,
      R"({"type":"notify","level":"error","message":"todo: host did not provide extension_dir/data_dir"})");
  EXPECT_TRUE(child->ReadAvailable(100ms).empty()) << "no render for a dropped key";
}

TEST(NoDirectory, ALaterHandshakeWithADirectoryLoads) {
  TempDir tmp;
  auto child = startTodo(hostWithDirs(""));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendCommand("1", "todo", "").ok());
  ASSERT_TRUE(child->ReadFrameOf("command_response", "1").ok());
  ASSERT_TRUE(child->SendHelloAck(hostWithDirs("", tmp / "ext")).ok());
  ASSERT_TRUE(child->SendCommand("2", "todo", "").ok());
  auto reply = child->ReadFrameOf("command_response", "2");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(viewOf(reply->line).title, "Todos (0/1 done)");
  EXPECT_TRUE(exists(tmp / "ext/todos.json"));
}

// Root ignores permission bits, so under root the program runs as nobody, in a directory
// that nobody owns; from a copy beside it, since the build tree may sit where nobody cannot
// reach (a clone in /root).
class ReadOnlyDataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A child running as another user needs search permission on this directory to reach both the
    // data directory and the program copy in it.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    std::string program = kProgram;
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
      options.uid = kNobody;
      options.gid = kNobody;
      program = tmp / "todo-panel";
      writeFile(program, readFile(kProgram));
      ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }
    child = startTodo(hostWithDirs(data), options, program);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->SendCommand("open", "todo", "").ok());
    ASSERT_TRUE(child->ReadFrameOf("command_response", "open").ok());
    ASSERT_TRUE(exists(data + "/todos.json"));
    starter = readFile(data + "/todos.json");
    ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
  }
  // Gives write permission back before the members are destroyed, so that the directory's entries
  // can be deleted. It runs after a failed assertion as well.
  void TearDown() override { ::chmod(data.c_str(), 0755); }

  static constexpr uid_t kNobody = 65534;
  // Declaration order matters: data is built from tmp, and child, declared later, is destroyed
  // before the directory it works in.
  TempDir tmp;
  std::string data = tmp / "data";
  SpawnOptions options;
  std::unique_ptr<ChildExtension> child;
  // The bytes of the first save, kept to show that a failed save leaves the file as it was.
  std::string starter;
};

TEST_F(ReadOnlyDataDir, AKeyReportsTheSaveShowsTheChangeAndTheNextSaveWritesIt) {
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "x").ok());
  auto notify = child->ReadFrame();
  ASSERT_TRUE(notify.ok());
  Fields n = fieldsOf(notify->line);
  EXPECT_EQ(n.text["type"], "notify");
  EXPECT_EQ(n.text["level"], "error");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // reason after the prefix is left open.
  EXPECT_EQ(n.text["message"].rfind("save todos: ", 0), 0u) << notify->line;
  auto render = child->ReadFrame();
  ASSERT_TRUE(render.ok());
  EXPECT_EQ(viewOf(render->line).title, "Todos (1/1 done)") << "the unsaved change is shown";
  EXPECT_EQ(readFile(data + "/todos.json"), starter);

  ASSERT_TRUE(
      child->SendToolCall("t", "todo_manage", kivext::RawJSON(toolArgs("add", "two"))).ok());
  auto result = child->ReadFrameOf("tool_result", "t");
  ASSERT_TRUE(result.ok());
  auto [text, isError] = toolResultOf(result->line);
  EXPECT_TRUE(isError);
  EXPECT_EQ(text.rfind("save todos: ", 0), 0u) << text;
  EXPECT_TRUE(child->Skipped().empty()) << "no render after a failed tool save";

  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_TRUE(child->SendPanelKey("todos-main", "up").ok());
  auto again = child->ReadFrame();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->type, "panel_render") << again->line;
  auto items = itemsOf(readFile(data + "/todos.json"));
  ASSERT_TRUE(items.ok()) << items.error().message;
  EXPECT_EQ(*items, (std::vector<std::pair<std::string, bool>>{{"Build something fun", true},
                                                               {"two", false}}));
  // The file a save replaced keeps its owner's permission bits and stays whole.
  struct stat st {};
  ASSERT_EQ(::stat((data + "/todos.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

struct BadFileRow {
  const char* name;
  std::string content;
};

class BadFile : public ::testing::TestWithParam<BadFileRow> {};

// Every call reports the load failure, the file is left byte for byte, and once the user
// mends it the next call loads it, without a restart.
TEST_P(BadFile, IsReportedByEveryCallLeftAloneAndLoadedOnceMended) {
  TempDir tmp;
  const std::string path = tmp / "todos.json";
  writeFile(path, GetParam().content);
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);

  std::string firstError;
  // The second round shows that a failed load is reported again with the same reason, and that the
  // calls of the first round did not change the outcome.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(child->SendCommand("c", "todo", "").ok());
    auto reply = child->ReadFrame();
    ASSERT_TRUE(reply.ok());
    Fields r = fieldsOf(reply->line);
    EXPECT_EQ(r.text["type"], "command_response");
    EXPECT_EQ(r.text["action"], "noop");
    const std::string err = r.text["error"];
    ASSERT_EQ(err.rfind("load todos: ", 0), 0u) << reply->line;
    if (round == 0) firstError = err.substr(12);
    EXPECT_EQ(err.substr(12), firstError);

    ASSERT_TRUE(
        child->SendToolCall("t", "todo_manage", kivext::RawJSON(toolArgs("add", "x"))).ok());
    auto result = child->ReadFrame();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(toolResultOf(result->line), std::make_pair("load todos: " + firstError, true));

    ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "d").ok());
    auto notify = child->ReadFrame();
    ASSERT_TRUE(notify.ok());
    Fields n = fieldsOf(notify->line);
    EXPECT_EQ(n.text["type"], "notify");
    EXPECT_EQ(n.text["message"], "todo: " + firstError);
  }
  EXPECT_TRUE(child->ReadAvailable(100ms).empty()) << "no render, no other frame";
  EXPECT_EQ(readFile(path), GetParam().content);

  // The same child keeps running here, so the load that now succeeds owes nothing to a fresh
  // start.
  writeFile(path, todosFile({{"mended", false}}));
  ASSERT_TRUE(child->SendCommand("m", "todo", "").ok());
  auto reply = child->ReadFrameOf("command_response", "m");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(viewOf(reply->line).title, "Todos (0/1 done)");
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "x").ok());
  // The file is read only after this render, since the test relies on the save being finished by
  // then.
  ASSERT_TRUE(child->ReadFrameOf("panel_render").ok());
  auto items = itemsOf(readFile(path));
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(*items, (std::vector<std::pair<std::string, bool>>{{"mended", true}}));
}

// The first and third rows are valid JSON of the wrong shape; the blank and the cut-off rows do
// not parse at all.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFile,
    ::testing::Values(BadFileRow{"done_is_a_string", R"({"items":[{"text":"a","done":"no"}]})"},
                      BadFileRow{"whitespace_only", " \n "},
                      BadFileRow{"top_level_array", R"([{"text":"a"}])"},
                      BadFileRow{"cut_off", "{\n  \"items\": [\n    {\n      \"text\": \"a"}),
    CaseName());

// A todos.json that is not a regular file: a FIFO in its place, or a link to a device. Every
// call is answered with the load failure at once (a FIFO must not hang the load, and with it
// every todo handler behind the app lock), and no key or tool call replaces the node.
struct ShapeRow {
  const char* name;
  std::string target;  // "" for a FIFO in place of todos.json; "DEV" for a private device node
  // The file type bits expected of the node itself, not of a link that leads to it.
  mode_t type;
};

class NotARegularFile : public ::testing::TestWithParam<ShapeRow> {};

TEST_P(NotARegularFile, EveryCallIsAnsweredWithTheLoadFailureAndTheNodeStays) {
  TempDir tmp;
  const std::string path = tmp / "todos.json";
  std::string node;
  makeNotARegularFile(tmp, path, GetParam().target, &node);
  // A skip or fatal failure inside a helper returns only from the helper, so the test has to stop
  // itself.
  if (IsSkipped() || HasFatalFailure()) return;
  auto child = startTodo(hostWithDirs(tmp.path()));
  ASSERT_TRUE(child);
  const std::string want = "load todos: " + path + " is not a regular file";
  constexpr int kCalls = 50;
  std::string burst;
  for (int i = 0; i < kCalls; ++i) {
    burst += R"({"type":"tool_call","id":")" + std::to_string(i) +
             R"(","name":"todo_manage","args":{"action":"list"}})" + "\n";
  }
  ASSERT_TRUE(child->SendBytes(burst).ok());
  for (int i = 0; i < kCalls; ++i) {
    // The id is left open because all 50 answers must be identical, so their order does not
    // matter.
    auto result = child->ReadFrameOf("tool_result", "", 30s);
    ASSERT_TRUE(result.ok()) << "answer " << i << ": " << result.error().message;
    EXPECT_EQ(toolResultOf(result->line), std::make_pair(want, true));
  }
  ASSERT_TRUE(child->SendPanelKey("todos-main", "rune", "x").ok());
  auto notify = child->ReadFrameOf("notify", "", 30s);
  ASSERT_TRUE(notify.ok());
  EXPECT_EQ(fieldsOf(notify->line).text["message"], "todo: " + path + " is not a regular file");
  ASSERT_TRUE(
      child->SendToolCall("add", "todo_manage", kivext::RawJSON(toolArgs("add", "x"))).ok());
  ASSERT_TRUE(child->ReadFrameOf("tool_result", "add", 30s).ok());

  struct stat st {};
  // lstat does not follow links, so a node replaced by a link would show up as one.
  ASSERT_EQ(::lstat(node.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IFMT, GetParam().type);
  if (node != path) {
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NotARegularFile,
                         ::testing::Values(ShapeRow{"fifo", "", S_IFIFO},
                                           ShapeRow{"link_to_a_char_device", "DEV", S_IFCHR},
                                           ShapeRow{"link_to_dev_zero", "/dev/zero", S_IFCHR}),
                         CaseName());

TEST(NulInDataDir, IsALoadFailureAndNothingIsCreated) {
  TempDir tmp;
  // The explicit length 9 counts "/nul", the NUL and "tail"; without it the string would end at
  // "/nul".
  auto child = startTodo(hostWithDirs(tmp.path() + std::string("/nul\0tail", 9)));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->SendCommand("1", "todo", "").ok());
  auto reply = child->ReadFrameOf("command_response", "1");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(fieldsOf(reply->line).text["error"],
            "load todos: data_dir \"" + tmp.path() + "/nul\\x00tail\" holds a NUL byte");
  // A path cut short at the NUL would have named "nul" in this directory, so an empty listing
  // rules that out.
  EXPECT_TRUE(namesIn(tmp.path()).empty());
}

}  // namespace
}  // namespace todo_cross
