#include "transcript.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kivext_host {
namespace {

TEST(MaskerTest, ReplacesLongerTextsFirst) {
  Masker m;
  m.Add("/work", "<CWD>");
  m.Add("/work/data/todo", "<DATA_DIR>");
  EXPECT_EQ(m.Apply(R"({"cwd":"/work","data_dir":"/work/data/todo"})"),
            R"({"cwd":"<CWD>","data_dir":"<DATA_DIR>"})");
  EXPECT_EQ(m.Apply("save todos: open /work/data/todo/todos.json: denied"),
            "save todos: open <DATA_DIR>/todos.json: denied");
}

TEST(MaskerTest, ReplacesTheJsonEscapedFormToo) {
  Masker m;
  m.Add("/tmp/a\"b<c", "<DATA_DIR>");
  EXPECT_EQ(m.Apply(R"({"data_dir":"/tmp/a\"b\u003cc"})"), R"({"data_dir":"<DATA_DIR>"})");
  EXPECT_EQ(m.Apply("plain /tmp/a\"b<c"), "plain <DATA_DIR>");
}

TEST(MaskerTest, NeverReplacesTheRootAlone) {
  Masker m;
  m.Add("/", "<CWD>");
  EXPECT_EQ(m.Apply(R"({"a":"/x/y"})"), R"({"a":"/x/y"})");
}

TEST(TranscriptWriterTest, MarksEachKindOfLineAndDrawsPanels) {
  std::ostringstream out;
  TranscriptWriter w(out);
  extproto::HelloAckFromHost ack;
  ack.KivVersion = "9.9.9";
  ack.DataDir = "/d/x";
  ack.CWD = "/c";
  w.MaskHostValues(ack);
  w.OnSent(R"({"type":"hello_ack","kiv_version":"9.9.9","cwd":"/c","data_dir":"/d/x"})");
  ExtEvent diag;
  diag.kind = ExtEvent::Kind::kDiagnostic;
  diag.line = "[x] oops in /d/x";
  w.OnEvent(diag, {});
  ExtEvent render;
  render.line = R"({"type":"panel_render","panel_id":"p"})";
  Applied shown;
  shown.panel = PanelView{"p", "T", {"› a"}, ""};
  shown.problem = "something";
  w.OnEvent(render, shown);
  const std::string want =
      "> {\"type\":\"hello_ack\",\"kiv_version\":\"<HOST_VERSION>\",\"cwd\":\"<CWD>\","
      "\"data_dir\":\"<DATA_DIR>\"}\n"
      "stderr: [x] oops in <DATA_DIR>\n"
      "< {\"type\":\"panel_render\",\"panel_id\":\"p\"}\n"
      "!! something\n"
      "┌─ T " +
      [] {
        std::string s;
        for (int i = 0; i < 74; ++i) s += "─";
        return s;
      }() +
      "┐\n";
  EXPECT_EQ(out.str().substr(0, want.size()), want);
  EXPECT_EQ(w.problems(), 1u);
}

}  // namespace
}  // namespace kivext_host
