/*
 * Tests parseJson, a strict reader that either fills a JsonValue tree or returns false with a
 * message starting with "line ". The refusal cases check each message's text. Other tests pin the
 * depth limit kMaxJsonDepth and the size limit kMaxJsonBytes. They also check that a valid
 * document yields members in file order, 64-bit integers, literals, and decoded escapes and UTF-8.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace zol {
namespace {

struct Refused {
  const char* name;
  std::string text;
  const char* error;  // the message holds this
};

TEST(JsonReader, RefusesWhatAStrictReaderMustWithWhereAndWhy) {
  // Each case must fail with a message that contains the given fragment. Whole numbers are allowed
  // only within signed 64 bits, so 9223372036854775808, one above INT64_MAX, is refused.
  const Refused cases[] = {
      {"empty", "", "ends too early"},
      {"not JSON", "settings", "unexpected character"},
      {"fraction", "{\"a\": 1.5}", "only whole numbers"},
      {"exponent", "{\"a\": 1e3}", "only whole numbers"},
      {"capital exponent", "[2E1]", "only whole numbers"},
      {"leading zero", "[012]", "must not start with 0"},
      {"plus sign", "[+1]", "unexpected character"},
      {"minus alone", "[-]", "digits after '-'"},
      {"above 64 bits", "[9223372036854775808]", "too large"},
      {"below 64 bits", "[-9223372036854775809]", "too large"},
      {"duplicate key", "{\"a\": 1, \"b\": 2, \"a\": 3}", "the key \"a\" stands twice"},
      {"trailing comma", "{\"a\": 1,}", "expected a key"},
      {"second value", "{} {}", "more text after the end"},
      {"single quotes", "{'a': 1}", "expected a key"},
      {"unclosed text", "[\"abc", "no closing quote"},
      {"raw line break in a text", "[\"a\nb\"]", "control character"},
      {"unknown escape", "[\"\\x41\"]", "unknown escape"},
      {"short \\u", "[\"\\u12\"]", "four hex digits"},
      {"lone low surrogate", "[\"\\udc00\"]", "lone low surrogate"},
      {"high surrogate alone", "[\"\\ud800x\"]", "without its pair"},
      {"Latin-1 byte", "[\"Gr\xfc\xdf\"]", "not UTF-8"},
      {"overlong UTF-8", "[\"\xc0\xaf\"]", "not UTF-8"},
      {"UTF-8 surrogate", "[\"\xed\xa0\x80\"]", "not UTF-8"},
      {"cut UTF-8", "[\"\xe2\x82\"]", "not UTF-8"},
      {"comment", "{} // note", "more text after the end"},
      {"NaN", "[NaN]", "unexpected character"},
  };
  for (const Refused& c : cases) {
    JsonValue value;
    std::string error;
    EXPECT_FALSE(parseJson(c.text, value, error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    // rfind with a start of 0 checks that the message begins with its line position.
    EXPECT_EQ(error.rfind("line ", 0), 0u) << c.name << ": " << error;
  }
}

TEST(JsonReader, SaysWhereTheFaultIs) {
  JsonValue value;
  std::string error;
  ASSERT_FALSE(parseJson("{\n  \"a\": 1,\n  \"b\": 0.5\n}", value, error));
  EXPECT_EQ(error, "line 3, column 9: only whole numbers are allowed (no fraction or exponent)");
}

TEST(JsonReader, NestingIsLimited) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  JsonValue value;
  std::string error;
  // Exactly kMaxJsonDepth levels of brackets pass, one more fails, and the message names 16
  // levels.
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth), value, error)) << error;
  EXPECT_FALSE(parseJson(nested(kMaxJsonDepth + 1), value, error));
  EXPECT_NE(error.find("nested more than 16 levels deep"), std::string::npos) << error;
  // Far deeper than any stack would bear, had the limit not stopped it first.
  EXPECT_FALSE(parseJson(std::string(60000, '['), value, error));
}

TEST(JsonReader, SizeIsLimitedTo64KiB) {
  // Two brackets, two quotes and kMaxJsonBytes - 4 x's make exactly kMaxJsonBytes. The single
  // space inserted later pushes the text one byte over, so it is refused by size although the JSON
  // stays valid.
  std::string text = "[\"" + std::string(kMaxJsonBytes - 4, 'x') + "\"]";
  JsonValue value;
  std::string error;
  ASSERT_EQ(text.size(), kMaxJsonBytes);
  EXPECT_TRUE(parseJson(text, value, error)) << error;
  text.insert(1, " ");
  EXPECT_FALSE(parseJson(text, value, error));
  EXPECT_EQ(error, "the file is larger than 64 KiB");
}

TEST(JsonReader, ReadsObjectsInOrderWithTextsNumbersAndLiterals) {
  JsonValue value;
  std::string error;
  const std::string text =
      "\xEF\xBB\xBF {\"z\": -9223372036854775808, \"a\": [true, false, null, 0, -0],"
      " \"t\": \"\\\"q\\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u00e9 \\ud83d\\ude00 \xe2\x82\xac\"}\r\n";
  ASSERT_TRUE(parseJson(text, value, error)) << error;
  ASSERT_EQ(value.kind, JsonValue::Kind::kObject);
  ASSERT_EQ(value.members.size(), 3u);
  EXPECT_EQ(value.members[0].key, "z");
  // The most negative 64-bit value must read back exactly.
  EXPECT_EQ(value.members[0].value.integer, INT64_MIN);
  const JsonValue* list = value.find("a");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items.size(), 5u);
  EXPECT_TRUE(list->items[0].boolean);
  EXPECT_EQ(list->items[2].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(list->items[4].integer, 0);
  EXPECT_EQ(value.find("t")->text, "\"q\" \\ / \b\f\n\r\t \xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac");
  EXPECT_EQ(value.find("missing"), nullptr);
}

}  // namespace
}  // namespace zol
