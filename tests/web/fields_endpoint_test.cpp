// "/fields.cgi": what it says of each key is what "/setdata.cgi" does with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "web/data_endpoints.h"
#include "web/setdata_endpoint.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

// A word that the settings write accepts for a key, and the value that the key then takes.
struct Choice {
  std::string word;
  int64_t value;
};

// One entry of the fields reply: its kind, its accepted range, whether it depends on the display
// set in use, and its words if it has any.
struct Field {
  std::string key;
  std::string kind;
  int64_t min;
  int64_t max;
  bool perSet;
  std::vector<Choice> choices;
};

// Reads the reply's flat form; fails the test on anything else.
std::vector<Field> parseFields(const std::string& body) {
  // The choices list is optional; when it is there, its inner text is captured as is and parsed by
  // the second pattern.
  static const std::regex entry(
      R"re(\{"key":"(\w+)","kind":"(\w+)","min":(-?\d+),"max":(-?\d+),"perSet":(true|false)(?:,"choices":\[([^\]]*)\])?\})re");
  static const std::regex choice(R"re(\{"word":"(\w*)","value":(-?\d+)\})re");
  std::vector<Field> fields;
  std::string rebuilt = "[";
  for (auto it = std::sregex_iterator(body.begin(), body.end(), entry);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    Field f{m[1], m[2], std::stoll(m[3]), std::stoll(m[4]), m[5] == "true", {}};
    const std::string choices = m[6];
    for (auto c = std::sregex_iterator(choices.begin(), choices.end(), choice);
         c != std::sregex_iterator(); ++c) {
      f.choices.push_back({(*c)[1], std::stoll((*c)[2])});
    }
    fields.push_back(f);
    rebuilt += (rebuilt.size() > 1 ? "," : "") + m.str();
  }
  // Joining the matched entries with commas and brackets must rebuild the whole body exactly, so
  // any text outside an entry, or an entry in another form, fails the test.
  EXPECT_EQ(rebuilt + "]", body) << "the reply holds more than its entries";
  return fields;
}

class FieldsEndpointTest : public WebTest {
 protected:
  // Writes `parameters` into a fresh state in `mode`; the reply, and the write if queued.
  struct Outcome {
    unsigned status;
    std::optional<WriteRequest> write;
    std::string settings;
  };
  // A fresh state for each write keeps earlier writes out of the result. noteRead(true) is needed
  // because a device that is not answering would refuse every change with 503.
  static Outcome write(const std::string& parameters, uint8_t mode = 0) {
    DeviceState fresh;
    fresh.noteRead(true);  // the device answers
    fresh.updateRecord([mode](DATA_ZOL& d) { d.display_mode = mode; });
    const Reply reply = setDataEndpoint(parameters, fresh);
    return {reply.status, fresh.TakeWriteRequest(), settingsReply(fresh.record())};
  }
  // The trailing comma makes the match exact, so 1 does not match 12. It also means the key must
  // not be the last member of the settings reply.
  static bool shows(const Outcome& outcome, const std::string& key, int64_t value) {
    return outcome.settings.find("\"" + key + "\":" + std::to_string(value) + ",") !=
           std::string::npos;
  }
};

TEST_F(FieldsEndpointTest, AnswersWithoutLoginForAnyMethod) {
  for (const TestRequest& request :
       {get("/fields.cgi"), get("/fields.cgi?x=1"), postForm("/fields.cgi", "offset:1")}) {
    Reply reply = handle(request);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.contentType, "text/html; charset=ISO-8859-1");
    EXPECT_EQ(reply.body, fieldsReply());
  }
  EXPECT_TRUE(state.record() == DATA_ZOL{});
  EXPECT_FALSE(state.TakeWriteRequest());
}

// find returns the first place a key appears, so the order check uses the first copy of the sensor
// line keys that appear twice.
TEST_F(FieldsEndpointTest, ListsEveryWritableKeyOnceInSettingsReplyOrder) {
  const std::vector<Field> fields = parseFields(fieldsReply());
  ASSERT_EQ(fields.size(), settingRows().size());
  ASSERT_EQ(fields.size(), 43u);
  const std::string settings = settingsReply(DATA_ZOL{});
  size_t last = 0;
  for (const Field& f : fields) {
    SCOPED_TRACE(f.key);
    const size_t at = settings.find("\"" + f.key + "\":");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(at, last);
    last = at;
  }
  EXPECT_EQ(fields.front().key, "offset");
  EXPECT_EQ(fields.back().key, "rs485_parity");
}

// Every key's kind, range, choices and display-set dependence, checked
// against what the settings write does with it.
TEST_F(FieldsEndpointTest, EachKeyBehavesAsDescribed) {
  for (const Field& f : parseFields(fieldsReply())) {
    SCOPED_TRACE(f.key);
    const std::string k = f.key + ":";
    // The last choice has an empty word, meaning "any other text"; writing unknown text must give
    // that choice's value. The range reported must equal the lowest and highest choice values.
    if (f.kind == "choice") {
      ASSERT_GE(f.choices.size(), 2u);
      EXPECT_EQ(f.choices.back().word, "");
      int64_t low = f.choices[0].value, high = low;
      for (const Choice& c : f.choices) {
        const Outcome o = write(k + (c.word.empty() ? "any other text" : c.word));
        EXPECT_EQ(o.status, 200u);
        EXPECT_TRUE(shows(o, f.key, c.value)) << c.word;
        low = std::min(low, c.value);
        high = std::max(high, c.value);
      }
      EXPECT_EQ(f.min, low);
      EXPECT_EQ(f.max, high);
    } else {
      ASSERT_TRUE(f.kind == "integer" || f.kind == "byte" || f.kind == "parity" ||
                  f.kind == "connect");
      // Integer keys accept -32768 to 65535 and the other kinds 0 to 255. Both bounds are
      // accepted, and one step beyond either bound is refused with 400.
      EXPECT_EQ(f.min, f.kind == "integer" ? -32768 : 0);
      EXPECT_EQ(f.max, f.kind == "integer" ? 65535 : 255);
      EXPECT_EQ(write(k + std::to_string(f.min)).status, 200u);
      EXPECT_EQ(write(k + std::to_string(f.max)).status, 200u);
      EXPECT_EQ(write(k + std::to_string(f.min - 1)).status, 400u);
      EXPECT_EQ(write(k + std::to_string(f.max + 1)).status, 400u);
      const Outcome one = write(k + "1");
      ASSERT_TRUE(one.write);
      // Writing 1 gives 1 in the record and on the wire, except for two kinds: a parity key is
      // recorded as 1 but sent as the code of 'O', and a connect key becomes 3 in both.
      EXPECT_TRUE(shows(one, f.key, f.kind == "connect" ? 3 : 1));
      EXPECT_EQ(one.write->value, f.kind == "parity" ? 'O' : f.kind == "connect" ? 3 : 1);
    }
    // The same write is made under each display mode; a key that depends on the set goes to a
    // different register in each mode, and a key that does not always goes to the same register.
    const Outcome set0 = write(k + "1", 0), set1 = write(k + "1", 1), set2 = write(k + "1", 2);
    ASSERT_TRUE(set0.write && set1.write && set2.write);
    EXPECT_EQ(f.perSet, set0.write->registerNumber != set1.write->registerNumber);
    EXPECT_EQ(f.perSet, set1.write->registerNumber != set2.write->registerNumber);
  }
}

}  // namespace
}  // namespace zol::test
