#include "store_file.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace todo {
namespace {

// Makes the list present even when items is empty, so withItems({}) is written as [] while store{}
// is written as null. Cases that need an absent list with a cursor cannot use it.
store withItems(std::vector<todoItem> items, std::int64_t cursor = 0) {
  store st;
  st.Items = std::move(items);
  st.Cursor = cursor;
  return st;
}

// Spelled out rather than taken from encodeStore, so a change of layout or of kStarterText fails a
// comparison instead of matching itself.
const std::string kStarterFile =
    "{\n"
    "  \"items\": [\n"
    "    {\n"
    "      \"text\": \"Build something fun\",\n"
    "      \"done\": false\n"
    "    }\n"
    "  ],\n"
    "  \"cursor\": 0\n"
    "}";

struct EncodeCase {
  const char* name;
  store st;
  std::string want;
};

class EncodeStore : public ::testing::TestWithParam<EncodeCase> {};

// Returns what encodeStore writes through a writer, joined, and the longest piece.
std::pair<std::string, std::size_t> encodeInPieces(const store& st) {
  std::string joined;
  std::size_t longest = 0;
  const kivext::Status s = encodeStore(st, [&](std::string_view piece) {
    // The piece has to be copied during the call: it views encodeInto's buffer, which is cleared
    // or destroyed once the writer returns.
    joined += piece;
    longest = std::max(longest, piece.size());
    return kivext::Status{};
  });
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this function
  // has one to return.
  EXPECT_TRUE(s.ok());
  return {joined, longest};
}

TEST_P(EncodeStore, WritesTheExactForm) {
  EXPECT_EQ(encodeStore(GetParam().st), GetParam().want);
  EXPECT_EQ(encodeInPieces(GetParam().st).first, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodeStore,
    ::testing::Values(
        EncodeCase{"starter_file", withItems({{"Build something fun", false}}), kStarterFile},
        EncodeCase{"absent_list_is_null", store{}, "{\n  \"items\": null,\n  \"cursor\": 0\n}"},
        EncodeCase{"empty_list_is_brackets", withItems({}),
                   "{\n  \"items\": [],\n  \"cursor\": 0\n}"},
        EncodeCase{
            "two_items_done_and_cursor", withItems({{"a", true}, {"b", false}}, 1),
            "{\n  \"items\": [\n    {\n      \"text\": \"a\",\n      \"done\": true\n    },\n"
            "    {\n      \"text\": \"b\",\n      \"done\": false\n    }\n  ],\n"
            "  \"cursor\": 1\n}"},
        EncodeCase{
            "escaping",
            withItems({{"\"\\\b\f\n\r\t\x01\x1f<>&\xE2\x80\xA8\xE2\x80\xA9\x7f\xC3\xA9\xFF",
                        false}}),
            "{\n  \"items\": [\n    {\n      \"text\": "
            "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\\u003c\\u003e\\u0026\\u2028\\u2029"
            "\x7f\xC3\xA9\\ufffd\",\n      \"done\": false\n    }\n  ],\n  \"cursor\": 0\n}"}),
    test::CaseName());

struct LongListCase {
  const char* name;
  std::size_t items;
  std::size_t textBytes;
  std::string tail;  // appended to every text: escapes and invalid UTF-8 grow the form
};

class EncodeLongList : public ::testing::TestWithParam<LongListCase> {};

TEST_P(EncodeLongList, PiecesJoinedAreTheWholeFormAndNoneHoldsTheList) {
  const LongListCase& c = GetParam();
  store st = withItems({}, static_cast<std::int64_t>(c.items / 2));
  for (std::size_t i = 0; i < c.items; ++i) {
    std::string text = std::to_string(i) + c.tail;
    text.resize(std::max(text.size(), c.textBytes), 'a' + static_cast<char>(i % 26));
    // Mixing the flags makes the encoder use both rows of its kAfterText table.
    st.items().push_back(todoItem{std::move(text), i % 3 == 0});
  }
  const std::string whole = encodeStore(st);
  const auto [joined, longest] = encodeInPieces(st);
  EXPECT_EQ(joined, whole);
  // A piece ends at the first todo that takes it past the piece size; one todo's text,
  // escaped at up to six bytes per byte, may take it further.
  EXPECT_LE(longest, kStorePieceBytes + 6 * c.textBytes + 256);
  auto decoded = decodeStore(joined);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodeLongList,
    ::testing::Values(LongListCase{"ten_thousand_short_todos", 10000, 20, ""},
                      LongListCase{"escapes_in_every_todo", 20000, 10, "<&>\"\n\x01\xE2\x80\xA8"},
                      LongListCase{"todos_longer_than_a_piece", 4, 3 * kStorePieceBytes, "\xC3"},
                      LongListCase{"one_todo_just_past_a_piece", 1, kStorePieceBytes + 1, ""}),
    test::CaseName());

// Shares the name EncodeStore with the fixture but runs on the plain gtest base; the parameterized
// cases are registered as Table/EncodeStore, so the two suites do not clash.
TEST(EncodeStore, AWriterThatFailsStopsTheEncodingWithItsError) {
  store st = withItems({});
  // About 3 MB in written form, which needs more than one piece. A single call therefore shows
  // that encoding stopped at the failure, not that it had simply finished.
  for (int i = 0; i < 50000; ++i) st.items().push_back(todoItem{"todo " + std::to_string(i)});
  int calls = 0;
  const kivext::Status s = encodeStore(st, [&](std::string_view) {
    ++calls;
    return kivext::Status{kivext::Error{"write: No space left on device"}};
  });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "write: No space left on device");
  EXPECT_EQ(calls, 1);
}

// An absent list costs two bytes more than an empty one, null against [], hence 34 and 32. The
// starter size also confirms that no line feed follows the last brace.
TEST(EncodeStore, SizesOfTheSmallForms) {
  EXPECT_EQ(kStarterFile.size(), 104u);
  EXPECT_EQ(encodeStore(store{}).size(), 34u);
  EXPECT_EQ(encodeStore(withItems({})).size(), 32u);
}

struct DecodeCase {
  const char* name;
  std::string input;
  std::optional<store> want;  // nullopt: a decoding error whose text holds wantError
  std::string wantError = "";
};

class DecodeStore : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeStore, ReadsTheReadForm) {
  const DecodeCase& c = GetParam();
  auto got = decodeStore(c.input);
  if (c.want) {
    ASSERT_TRUE(got.ok()) << got.error().message;
    // Equality includes whether the optional list is present, so a null list and an empty one do
    // not pass for each other.
    EXPECT_EQ(*got, *c.want);
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message.find(c.wantError), std::string::npos) << got.error().message;
  }
}

// Type mismatches are matched on the field path, such as items[1].done, while syntax and number
// errors are matched on the word offset. The cursor must be written as a plain integer: 1e2 is
// refused although its value is whole, and 9223372036854775808 is one more than int64 holds.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeStore,
    ::testing::Values(
        DecodeCase{"zero_bytes", "", store{}}, DecodeCase{"null", "null", store{}},
        DecodeCase{"null_with_whitespace", " \t\r\nnull\n", store{}},
        DecodeCase{"starter", kStarterFile, withItems({{"Build something fun", false}})},
        DecodeCase{"empty_object_absent_list", "{}", store{}},
        DecodeCase{"items_null_absent_list", R"({"items":null,"cursor":3})",
                   [] {
                     // Built by hand because withItems would make the list present, and the absent
                     // list is the point of the case.
                     store s;
                     s.Cursor = 3;
                     return s;
                   }()},
        DecodeCase{"empty_array_present_list", R"({"items":[]})", withItems({})},
        DecodeCase{"keys_in_any_order", R"({"cursor":1,"items":[{"done":true,"text":"a"}]})",
                   withItems({{"a", true}}, 1)},
        DecodeCase{"keys_without_case", R"({"ITEMS":[{"Text":"a","DONE":true}],"Cursor":2})",
                   withItems({{"a", true}}, 2)},
        DecodeCase{"folded_spelling_later_wins", R"({"items":[{"text":"exact","TEXT":"folded"}]})",
                   withItems({{"folded", false}})},
        DecodeCase{"unknown_keys_ignored",
                   R"({"version":[1,{"x":null}],"items":[{"text":"a","prio":9}],"z":"q"})",
                   withItems({{"a", false}})},
        DecodeCase{"null_item_is_empty", R"({"items":[null,{"text":null,"done":null}]})",
                   withItems({{"", false}, {"", false}})},
        DecodeCase{"later_key_wins", R"({"cursor":1,"cursor":2,"items":[{"text":"a","text":"b"}]})",
                   withItems({{"b", false}}, 2)},
        DecodeCase{
            "later_null_keeps_cursor_and_text",
            R"({"cursor":1,"cursor":null,"items":[{"text":"a","text":null,"done":true,"done":null}]})",
            withItems({{"a", true}}, 1)},
        DecodeCase{"later_null_makes_list_absent", R"({"items":[{"text":"a"}],"items":null})",
                   store{}},
        DecodeCase{"negative_cursor_kept_for_the_clamp", R"({"cursor":-4})",
                   [] {
                     // The decoder hands -4 on as it stands; bringing it into range is left to
                     // clampLocked, which the load calls after decoding.
                     store s;
                     s.Cursor = -4;
                     return s;
                   }()},
        DecodeCase{"unicode_escapes", R"({"items":[{"text":"\u003c\u00e9\ud83d\ude00"}]})",
                   withItems({{"<\xC3\xA9\xF0\x9F\x98\x80", false}})},
        DecodeCase{"whitespace_only", " \n\t ", std::nullopt, "offset"},
        DecodeCase{"top_level_array", "[]", std::nullopt,
                   "todos.json: expected object, found array"},
        DecodeCase{"top_level_string", R"("x")", std::nullopt, "found string"},
        DecodeCase{"top_level_number", "1", std::nullopt, "found number"},
        DecodeCase{"items_not_array", R"({"items":{}})", std::nullopt,
                   "items: expected array, found object"},
        DecodeCase{"item_not_object", R"({"items":[1]})", std::nullopt,
                   "items[0]: expected object, found number"},
        DecodeCase{"text_not_string", R"({"items":[{"text":5}]})", std::nullopt,
                   "items[0].text: expected string, found number"},
        DecodeCase{"done_string", R"({"items":[{"text":"a"},{"done":"yes"}]})", std::nullopt,
                   "items[1].done: expected true or false, found string"},
        DecodeCase{"cursor_string", R"({"cursor":"1"})", std::nullopt,
                   "cursor: expected integer, found string"},
        DecodeCase{"cursor_fraction", R"({"cursor":1.5})", std::nullopt, "offset"},
        DecodeCase{"cursor_exponent", R"({"cursor":1e2})", std::nullopt, "offset"},
        DecodeCase{"cursor_out_of_range", R"({"cursor":9223372036854775808})", std::nullopt,
                   "offset"},
        DecodeCase{"two_values", "{} {}", std::nullopt, "offset"},
        DecodeCase{"cut_off", R"({"items":[{"text":"a")", std::nullopt, "offset"},
        DecodeCase{"byte_order_mark", "\xEF\xBB\xBF{}", std::nullopt, "offset"},
        DecodeCase{"bad_unknown_value", R"({"x":tru})", std::nullopt, "offset"}),
    test::CaseName());

TEST(DecodeStore, ReadsBackWhatItWrites) {
  const store st = withItems({{"<a> & \"b\"\n", true}, {"", false}, {"\xC3\xA9", false}}, 2);
  // The encoded string is a temporary that lasts to the end of this statement. That is long
  // enough, as the decoded store owns its texts.
  auto back = decodeStore(encodeStore(st));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, st);
}

// The value of an unknown key is ignored but must still be parsed to find its end. A parser that
// recursed without a limit could exhaust the stack on 100,000 open brackets, so an error is
// expected instead.
TEST(DecodeStore, DeepNestingInAnUnknownKeyIsAnErrorNotACrash) {
  const std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(decodeStore(deep).ok());
}

}  // namespace
}  // namespace todo
