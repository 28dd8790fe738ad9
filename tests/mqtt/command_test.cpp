// Settings writes that arrive over MQTT: what is taken, and what is refused
// with which message.
#include "mqtt/command.h"

#include <gtest/gtest.h>

namespace zol {
namespace {

// Each case pairs a payload with the key and value it must yield. The value always comes back as
// text, whether it was sent as a number or as a string, so 4 gives "4" and -12 gives "-12".
// Whitespace of any JSON kind around tokens, and the two members in either order, are taken.
TEST(MqttCommand, TakesAKeyAndAWholeNumberOrAText) {
  const struct {
    const char* payload;
    const char* key;
    const char* value;
  } cases[] = {
      {R"({"key":"brlevel","value":4})", "brlevel", "4"},
      {" {\n\t\"value\" : -12 ,\r\n \"key\" : \"offset\" } ", "offset", "-12"},
      {R"({"key":"tunit","value":"Celsius"})", "tunit", "Celsius"},
      {R"({"key":"br\u006cevel","value":"a\"b\\c\/d\n"})", "brlevel", "a\"b\\c/d\n"},
      {R"({"key":"x","value":"\u00e9\ud83d\ude00"})", "x", "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({"key":"x","value":0})", "x", "0"},
  };
  for (const auto& c : cases) {
    MqttCommand command;
    std::string error;
    // ASSERT stops at the first payload refused and prints it with the parser's error, so the
    // field checks below never run on a failed parse.
    ASSERT_TRUE(parseMqttCommand(c.payload, command, error)) << c.payload << ": " << error;
    EXPECT_EQ(command.key, c.key);
    EXPECT_EQ(command.value, c.value);
  }
}

TEST(MqttCommand, RefusesWhatIsNotOneFlatCommand) {
  // Only the start is matched, because the rest carries a line and column that differ from case to
  // case.
  const std::string notJson = "The command is not JSON (line 1, column ";
  // This is for JSON that parses but whose top value is an array or a string.
  const std::string notObject = "is not a JSON object";
  const struct {
    std::string payload;
    std::string message;  // a part of the message
  } cases[] = {
      {"", notJson},
      {"brlevel:4", notJson},
      {R"({"key":"brlevel","value":4)", notJson},
      {R"({"key":"brlevel","value":4}x)", notJson},
      {R"({"key":"brlevel","value":4,})", notJson},
      {R"([{"key":"brlevel","value":4}])", notObject},
      {R"("brlevel")", notObject},
      {R"({"key":"brlevel","value":4.5})", "whole number"},
      {R"({"key":"brlevel","value":4e2})", "whole number"},
      {R"({"key":"brlevel","value":04})", "must not start with 0"},
      {R"({"key":"brlevel","value":-})", notJson},
      {R"({"key":"brlevel","value":{"a":1}})", "whole number or a text, not an object"},
      {R"({"key":"brlevel","value":[4]})", "whole number or a text"},
      {R"({"key":"brlevel","value":true})", "whole number or a text"},
      {R"({"key":"brlevel","value":null})", "whole number or a text"},
      {R"({"key":4,"value":4})", "\"key\" must be a text"},
      {R"({"key":"a","key":"b","value":4})", "the key \"key\" stands twice"},
      {R"({"key":"a","value":1,"value":2})", "the key \"value\" stands twice"},
      {R"({"key":"a","value":1,"extra":2})", "member \"extra\""},
      {R"({"key":"a"})", "lacks \"value\""},
      {R"({"value":1})", "lacks \"key\""},
      {R"({})", "lacks \"key\""},
      {"{\"key\":\"a\tb\",\"value\":1}", "a control character"},
      {R"({"key":"\ud800","value":1})", "without its pair"},
      {R"({"key":"\x41","value":1})", "an unknown escape"},
      {R"({"key":"a","value":")" + std::string(4100, 'x') + R"("})", "longer than 4096 bytes"},
  };
  // The cases cover an empty payload, a cut-off object, trailing text or a trailing comma,
  // fractions, exponents, leading zeros, values of the wrong JSON type, a duplicated, extra or
  // missing member, a raw tab inside a string, a lone surrogate, an escape JSON lacks, and a value
  // of 4100 bytes.
  for (const auto& c : cases) {
    MqttCommand command;
    std::string error;
    // EXPECT lets every case run; the payload is printed so a wrongly accepted one can be found.
    EXPECT_FALSE(parseMqttCommand(c.payload, command, error)) << c.payload;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.payload << " gave: " << error;
  }
}

}  // namespace
}  // namespace zol
