/*
 * Checks the transcript from its parts up to its whole output: first the masks and the escaping by
 * themselves, then a writer on a string stream fed with hand-made events. The writer tests compare
 * exact bytes, markers and line ends included, so a change to the transcript's format shows up
 * here.
 */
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

// One row of the table. name becomes part of the test's name, so it may hold only letters, digits
// and underscores and must differ from row to row.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EscapeCase. It prints the row's name in place of the raw control bytes.
void PrintTo(const EscapeCase& row, std::ostream* os) {
  *os << row.name;
}

class EscapeControlsTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlsTest, LeavesNothingATerminalActsOn) {
  EXPECT_EQ(EscapeControls(GetParam().text), GetParam().want);
}

// Some literals are split because a hex escape takes every hex digit after it: "\x9b" followed
// directly by "2J" would read as \x9b2. The bytes C2 9B are the UTF-8 form of U+009B. The last row
// shows that a backslash is not escaped, so JSON escapes already in a frame stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, EscapeControlsTest,
    ::testing::Values(EscapeCase{"plain_and_utf8", "ok › ✓ 日本", "ok › ✓ 日本"},
                      EscapeCase{"clear_screen_and_title", "\x1b[2J\x1b]0;pwned\x07",
                                 "\\u001b[2J\\u001b]0;pwned\\u0007"},
                      EscapeCase{"tab_cr_del", "a\tb\rc\x7f", "a\\u0009b\\u000dc\\u007f"},
                      EscapeCase{"c1_csi",
                                 "a\xc2\x9b"
                                 "2J",
                                 "a\\u009b2J"},
                      EscapeCase{"invalid_utf8",
                                 "a\xff"
                                 "b",
                                 "a\uFFFDb"},
                      EscapeCase{"bidi_controls", "file: \u202etxt.exe \u202a\u202d\u2066\u2069",
                                 "file: \\u202etxt.exe \\u202a\\u202d\\u2066\\u2069"},
                      EscapeCase{"json_escapes_kept", R"({"t":"\u001b"})", R"({"t":"\u001b"})"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TranscriptWriterTest, EscapesWhatTheExtensionWroteOnEveryKindOfLine) {
  std::ostringstream out;
  TranscriptWriter w(out);
  ExtEvent malformed;
  malformed.kind = ExtEvent::Kind::kMalformed;
  malformed.line = "\x1b[2J\x1b]0;pwned\x07";
  w.OnEvent(malformed, {});
  ExtEvent diag;
  diag.kind = ExtEvent::Kind::kDiagnostic;
  diag.line = "\x1b[31mred";
  w.OnEvent(diag, {});
  ExtEvent tool;
  // kind keeps its default, which has to be kFrame for the "  text| " line to appear. type is set
  // by hand because the writer compares it and does not take it from the line.
  tool.type = "tool_result";
  tool.line = R"({"type":"tool_result","id":"1","content":[{"type":"text","text":"\u001b[2J"}]})";
  w.OnEvent(tool, {});
  const std::string text = out.str();
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  EXPECT_NE(text.find("< \\u001b[2J\\u001b]0;pwned\\u0007\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stderr: \\u001b[31mred\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  text| \\u001b[2J\n"), std::string::npos) << text;
}

TEST(TranscriptWriterTest, MarksEachKindOfLineAndDrawsPanels) {
  std::ostringstream out;
  TranscriptWriter w(out);
  // ExtensionDir stays empty, which Masker::Add ignores.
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
  // For one event the order is the frame, then the problem, then the panel, as want spells out
  // below.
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
        // The title part takes 5 columns and the corner 1, so 74 dashes fill the 80 of
        // kTranscriptWidth. The dash is several bytes long, so it cannot be repeated with the fill
        // constructor of std::string.
        std::string s;
        for (int i = 0; i < 74; ++i) s += "─";
        return s;
      }() +
      "┐\n";
  // Compares only up to the panel's top border; the rows below it are not checked here.
  EXPECT_EQ(out.str().substr(0, want.size()), want);
  EXPECT_EQ(w.problems(), 1u);
}

}  // namespace
}  // namespace kivext_host
