/*
 * Checks which keys KeyDecoder makes from given bytes. Each table row sends its reads through a
 * fresh decoder, flushes it and compares the whole key list in order, so a missing, extra or
 * misplaced key fails the row. A separate test looks at what is held between reads, which the
 * table cannot show because it compares keys only at the end.
 */
#include "key_decoder.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kivext_host {
namespace {

// Takes a string because one character may be several UTF-8 bytes.
Key rune(std::string text) {
  return {KeyKind::kRune, std::move(text)};
}
// Key's == compares text too, so a special key that carried stray text would not match this one.
Key key(KeyKind k) {
  return {k, {}};
}

// How the bytes are split into reads is part of the case: "\x1b[A" in one read tests decoding
// alone, while "\x1b", "[", "A" also tests that the start is held.
struct DecodeCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> reads;  // one Feed each; Flush after the last, as the timeout does
  std::vector<Key> want;
};

// Names the row in test output.
void PrintTo(const DecodeCase& row, std::ostream* os) {
  *os << row.name;
}

class KeyDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTest, DecodesTerminalBytes) {
  KeyDecoder d;
  std::vector<Key> got;
  for (const auto& bytes : GetParam().reads) {
    for (auto& k : d.Feed(bytes)) got.push_back(std::move(k));
  }
  // Runs for every row, so where the reads already finished all keys, an extra one made here fails
  // the comparison.
  for (auto& k : d.Flush()) got.push_back(std::move(k));
  EXPECT_EQ(got, GetParam().want);
  // HasPending covers both held bytes and an open paste, so this also checks that Flush left paste
  // mode.
  EXPECT_FALSE(d.HasPending());
}

// In enter_cr_lf_crlf each CR gives Enter and the LF after it gives nothing, even when the last LF
// comes in its own read: two keys from four bytes. In paste_without_end_ends_at_flush the partial
// end marker turns into text, its Esc is dropped, and "[2" stays after "abc". The invalid_byte
// literal is in two pieces because a hex escape takes every hex digit that follows, and 'a' is
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyDecoderTest,
    ::testing::Values(
        DecodeCase{
            "arrows",
            {"\x1b[A\x1b[B\x1b[C\x1b[D"},
            {key(KeyKind::kUp), key(KeyKind::kDown), key(KeyKind::kRight), key(KeyKind::kLeft)}},
        DecodeCase{
            "application_mode_arrows", {"\x1bOA\x1bOB"}, {key(KeyKind::kUp), key(KeyKind::kDown)}},
        DecodeCase{"modified_arrow", {"\x1b[1;5A"}, {key(KeyKind::kUp)}},
        DecodeCase{"lone_esc_after_timeout", {"\x1b"}, {key(KeyKind::kEsc)}},
        DecodeCase{"esc_then_letter_in_one_read", {"\x1bx"}, {key(KeyKind::kEsc), rune("x")}},
        DecodeCase{"double_esc", {"\x1b\x1b"}, {key(KeyKind::kEsc), key(KeyKind::kEsc)}},
        DecodeCase{"arrow_split_across_reads", {"\x1b", "[", "A"}, {key(KeyKind::kUp)}},
        DecodeCase{"delete_home_end",
                   {"\x1b[3~\x1b[H\x1b[4~"},
                   {key(KeyKind::kDelete), key(KeyKind::kHome), key(KeyKind::kEnd)}},
        DecodeCase{"ctrl_delete_is_delete", {"\x1b[3;5~"}, {key(KeyKind::kDelete)}},
        DecodeCase{"shift_delete_is_delete", {"\x1b[3;2~"}, {key(KeyKind::kDelete)}},
        DecodeCase{"page_keys",
                   {"\x1b[5~\x1b[6~\x1b[5;5~"},
                   {key(KeyKind::kPageUp), key(KeyKind::kPageDown), key(KeyKind::kPageUp)}},
        DecodeCase{"f1_every_form",
                   {"\x1bOP\x1b[11~\x1b[[A\x1b[1;2P"},
                   {key(KeyKind::kF1), key(KeyKind::kF1), key(KeyKind::kF1), key(KeyKind::kF1)}},
        DecodeCase{"linux_console_f2_is_no_letter", {"\x1b[[B"}, {key(KeyKind::kUnknown)}},
        DecodeCase{"line_editing_controls",
                   {"\x01\x05\x0b\x15\x17"},
                   {key(KeyKind::kCtrlA), key(KeyKind::kCtrlE), key(KeyKind::kCtrlK),
                    key(KeyKind::kCtrlU), key(KeyKind::kCtrlW)}},
        DecodeCase{"paste_with_newline_is_one_key_not_enter",
                   {"\x1b[200~note\nddd\x1b[201~"},
                   {{KeyKind::kPaste, "note ddd"}}},
        DecodeCase{"paste_with_tab_is_not_the_focus_key",
                   {"\x1b[200~col1\tcol2\x1b[201~"},
                   {{KeyKind::kPaste, "col1 col2"}}},
        DecodeCase{"paste_holding_esc_and_arrows_is_text",
                   {"\x1b[200~a\x1b\x1b[Ab\x03\x1b[201~x"},
                   {{KeyKind::kPaste, "a[Ab"}, rune("x")}},
        DecodeCase{"paste_split_across_reads",
                   {"\x1b[20", "0~ab", "c\x1b[20", "1~", "d"},
                   {{KeyKind::kPaste, "abc"}, rune("d")}},
        DecodeCase{"paste_without_end_ends_at_flush",
                   {"\x1b[200~abc\x1b[2"},
                   {{KeyKind::kPaste, "abc[2"}}},
        DecodeCase{"empty_paste", {"\x1b[200~\x1b[201~"}, {{KeyKind::kPaste, ""}}},
        DecodeCase{"unknown_sequence", {"\x1b[15~"}, {key(KeyKind::kUnknown)}},
        DecodeCase{"cut_off_sequence_dropped", {"\x1b[1;"}, {}},
        DecodeCase{"pasted_text_one_rune_each", {"a b"}, {rune("a"), rune(" "), rune("b")}},
        DecodeCase{"utf8_runes", {"›✓日☕"}, {rune("›"), rune("✓"), rune("日"), rune("☕")}},
        DecodeCase{"utf8_split_across_reads", {"\xe6\x97", "\xa5"}, {rune("日")}},
        DecodeCase{"cut_off_utf8_at_flush", {"\xe6\x97"}, {rune("\uFFFD")}},
        DecodeCase{"invalid_byte",
                   {"\xff"
                    "a"},
                   {rune("\uFFFD"), rune("a")}},
        DecodeCase{
            "enter_cr_lf_crlf", {"\r\n\r", "\n"}, {key(KeyKind::kEnter), key(KeyKind::kEnter)}},
        DecodeCase{"lone_lf", {"\n"}, {key(KeyKind::kEnter)}},
        DecodeCase{"backspace_both_bytes",
                   {"\x7f\x08"},
                   {key(KeyKind::kBackspace), key(KeyKind::kBackspace)}},
        DecodeCase{"control_keys",
                   {"\t\x03\x0c\x18\x10\x02"},
                   {key(KeyKind::kTab), key(KeyKind::kCtrlC), key(KeyKind::kCtrlL),
                    key(KeyKind::kCtrlX), key(KeyKind::kCtrlP), key(KeyKind::kUnknown)}},
        DecodeCase{
            "text_around_an_arrow", {"a\x1b[Bb"}, {rune("a"), key(KeyKind::kDown), rune("b")}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KeyDecoderPendingTest, HoldsALoneEscUntilFlush) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_TRUE(d.HasPending());
  // The held Esc joins the new bytes into Esc [ B, so the result is Down alone, with no Esc key
  // before it.
  EXPECT_EQ(d.Feed("[B"), std::vector<Key>{key(KeyKind::kDown)});
  EXPECT_FALSE(d.HasPending());
}

}  // namespace
}  // namespace kivext_host
