// "/setdata.cgi": the key table, the value conversions, the register chosen by
// display_mode, and every refusal leaving the record and the queue untouched.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "web/data_endpoints.h"
#include "web/setdata_endpoint.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

// Adds helpers over WebTest's state: one sets display_mode in the record, the other drains the
// write queue.
class SetDataTest : public WebTest {
 protected:
  void setDisplayMode(uint8_t mode) {
    state.updateRecord([mode](DATA_ZOL& d) { d.display_mode = mode; });
  }
  // Takes queued writes in queue order until none is left, so the queue is empty afterwards.
  std::vector<WriteRequest> takeWrites() {
    std::vector<WriteRequest> writes;
    while (auto write = state.TakeWriteRequest()) writes.push_back(*write);
    return writes;
  }
};

// The registers of every key for display sets 0 / 1 / 2, written out from the
// device's register map.
const std::map<std::string, std::array<int32_t, 3>> kRegisters = {
    {"offset", {2000, 2015, 2030}},
    {"tunit", {1006, 1006, 1006}},
    {"dspcolor", {2006, 2021, 2036}},
    {"uplimit", {2001, 2016, 2031}},
    {"lolimit", {2002, 2017, 2032}},
    {"colortemp", {2004, 2019, 2034}},
    {"nuoflevelcoltemp", {2005, 2020, 2035}},
    {"blinkdisplay", {2003, 2018, 2033}},
    {"rele1_func", {101, 101, 101}},
    {"relay1Off", {102, 102, 102}},
    {"relay1On", {103, 103, 103}},
    {"relay1_OnOff", {100, 100, 100}},
    {"offsetHu", {2200, 2215, 2230}},
    {"dspcolorHu", {2206, 2221, 2236}},
    {"uplimitHu", {2201, 2216, 2231}},
    {"lolimitHu", {2202, 2217, 2232}},
    {"colortempHu", {2204, 2219, 2234}},
    {"nuoflevelcolhum", {2205, 2220, 2235}},
    {"blinkdisplayHu", {2203, 2218, 2233}},
    {"rele2_func", {106, 106, 106}},
    {"relay2Off", {107, 107, 107}},
    {"relay2On", {108, 108, 108}},
    {"relay2_OnOff", {105, 105, 105}},
    {"display_mode", {125, 125, 125}},
    {"brmode", {3000, 3000, 3000}},
    {"brlevel", {3001, 3001, 3001}},
    {"addr_rs485", {1000, 1000, 1000}},
    {"usb_bdrate", {1004, 1004, 1004}},
    {"usb_parity", {1005, 1005, 1005}},
    {"rs485_bdrate", {1001, 1001, 1001}},
    {"rs485_parity", {1003, 1003, 1003}},
    {"sens1_connect", {110, 110, 110}},
    {"sens1_id", {111, 111, 111}},
    {"sens_bdrate", {112, 112, 112}},
    {"sens_parity", {113, 113, 113}},
    {"sens1_function", {114, 114, 114}},
    {"sens1_temp_addr", {115, 115, 115}},
    {"sens1_hum_addr", {116, 116, 116}},
    {"sens2_connect", {120, 120, 120}},
    {"sens2_id", {121, 121, 121}},
    {"sens2_function", {122, 122, 122}},
    {"sens2_temp_addr", {123, 123, 123}},
    {"sens2_hum_addr", {124, 124, 124}},
};
// Keys whose value is a word rather than a number; the table test sends them "Hygrostat" and skips
// its value checks.
const std::set<std::string> kWordKeys = {"tunit", "rele1_func", "rele2_func", "brmode"};

TEST_F(SetDataTest, EveryKeyWritesItsRegisterAndItsField) {
  // Equal counts, with every key below accepted, mean the map names each setting row.
  EXPECT_EQ(settingRows().size(), kRegisters.size());
  for (const auto& [key, registers] : kRegisters) {
    for (uint8_t mode : {0, 1, 2}) {
      SCOPED_TRACE(key + " in display mode " + std::to_string(mode));
      // A fresh state for each key and mode, so each pass reads exactly the write it made and the
      // record it changed.
      DeviceState fresh;
      fresh.noteRead(true);  // the device answers
      fresh.updateRecord([mode](DATA_ZOL& d) { d.display_mode = mode; });
      const bool word = kWordKeys.count(key) > 0;
      const Reply reply = setDataEndpoint(key + (word ? ":Hygrostat" : ":7"), fresh);
      ASSERT_EQ(reply.status, 200u) << reply.body;
      const auto write = fresh.TakeWriteRequest();
      ASSERT_TRUE(write);
      EXPECT_EQ(write->registerNumber, registers[mode]);
      if (!word) {
        const bool parity = key.find("parity") != std::string::npos;
        // A parity of 7 is written as 'E'; below, 2 and 200 are too, while 0 is 'N' and 1 is 'O'.
        EXPECT_EQ(write->value, parity ? 'E' : 7);
        // The settings reply shows the field under the same key.
        EXPECT_NE(settingsReply(fresh.record()).find("\"" + key + "\":7"), std::string::npos);
      }
    }
  }
}

// One accepted write: the display set in force, the register and value expected in the queue, and
// text the settings reply must then contain.
struct WriteCase {
  std::string parameters;
  uint8_t displayMode;
  int32_t registerNumber;
  int32_t written;
  std::string member;  // as the settings reply then shows the field
};

TEST_F(SetDataTest, ConvertsValuesAsEachRowSays) {
  // Display modes 3 and 255 use set 0's registers. Only "Celsius" exactly gives 'C' and field 0;
  // any other text, even "celsius" or an empty value, gives 'F' and 1. Manual is 2 for relay 1 but
  // 3 for relay 2, a connect value of 1 is stored and sent as 3, brmode sends the characters '0'
  // and '1', and an address of -1 shows as 4294967295.
  const WriteCase cases[] = {
      {"offset:-5", 1, 2015, -5, R"("offset":-5)"},
      {"offset:-5", 0, 2000, -5, R"("offset":-5)"},
      {"offset:-5", 3, 2000, -5, R"("offset":-5)"},
      {"offset:-5", 255, 2000, -5, R"("offset":-5)"},
      {"offset:+12", 2, 2030, 12, R"("offset":12)"},
      {"tunit:Celsius", 0, 1006, 'C', R"("tunit":0)"},
      {"tunit:celsius", 0, 1006, 'F', R"("tunit":1)"},
      {"tunit:", 0, 1006, 'F', R"("tunit":1)"},
      {"rele1_func:Thermostat", 0, 101, 0, R"("rele1_func":0)"},
      {"rele1_func:Manual", 0, 101, 2, R"("rele1_func":2)"},
      {"rele2_func:Manual", 0, 106, 3, R"("rele2_func":3)"},
      {"rele2_func:Hygrostat", 0, 106, 1, R"("rele2_func":1)"},
      {"dspcolor:255", 1, 2021, 255, R"("dspcolor":255)"},
      {"usb_parity:2", 0, 1005, 'E', R"("usb_parity":2)"},
      {"usb_parity:1", 0, 1005, 'O', R"("usb_parity":1)"},
      {"rs485_parity:0", 0, 1003, 'N', R"("rs485_parity":0)"},
      {"sens_parity:200", 0, 113, 'E', R"("sens_parity":200)"},
      {"sens1_connect:1", 0, 110, 3, R"("sens1_connect":3)"},
      {"sens1_connect:2", 0, 110, 2, R"("sens1_connect":2)"},
      {"sens2_connect:1", 0, 120, 3, R"("sens2_connect":3)"},
      {"brmode:Direct", 0, 3000, '0', R"("brmode":0)"},
      {"brmode:Auto", 0, 3000, '1', R"("brmode":1)"},
      {"relay1Off:65535", 0, 102, 65535, R"("relay1Off":65535)"},
      {"relay1On:-32768", 0, 103, -32768, R"("relay1On":-32768)"},
      {"sens1_temp_addr:-1", 0, 115, -1, R"("sens1_temp_addr":4294967295)"},
      {"brlevel:007", 0, 3001, 7, R"("brlevel":7)"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.parameters);
    DeviceState fresh;
    fresh.noteRead(true);  // the device answers
    fresh.updateRecord([&](DATA_ZOL& d) { d.display_mode = c.displayMode; });
    const Reply reply = setDataEndpoint(c.parameters, fresh);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "");
    const auto write = fresh.TakeWriteRequest();
    ASSERT_TRUE(write);
    EXPECT_EQ(write->registerNumber, c.registerNumber);
    EXPECT_EQ(write->value, c.written);
    // One request queues exactly one write.
    EXPECT_FALSE(fresh.TakeWriteRequest());
    EXPECT_NE(settingsReply(fresh.record()).find(c.member), std::string::npos);
  }
}

// A value must be plain decimal with at most a leading sign and must fit 32 bits, or it is "not a
// valid integer"; a value that fits but lies outside the row's range names that range instead.
// Names match case-sensitively, and text with no colon is read as an empty name.
TEST_F(SetDataTest, RefusalsChangeNothing) {
  const struct {
    std::string parameters;
    unsigned status;
    std::string message;
  } cases[] = {
      {"offset:abc", 400, "'abc' is not a valid integer value"},
      {"offset:", 400, "'' is not a valid integer value"},
      {"offset:5:6", 400, "'5:6' is not a valid integer value"},
      {"offset: 5", 400, "' 5' is not a valid integer value"},
      {"offset:$1F", 400, "'$1F' is not a valid integer value"},
      {"offset:0x1F", 400, "'0x1F' is not a valid integer value"},
      {"offset:-", 400, "'-' is not a valid integer value"},
      {"offset:2147483648", 400, "'2147483648' is not a valid integer value"},
      {"offset:99999999999999999999", 400, "'99999999999999999999' is not a valid integer value"},
      {"relay1Off:70000", 400, "'70000' is out of range for relay1Off (-32768..65535)"},
      {"offset:-32769", 400, "'-32769' is out of range for offset (-32768..65535)"},
      {"dspcolor:300", 400, "'300' is out of range for dspcolor (0..255)"},
      {"dspcolor:-1", 400, "'-1' is out of range for dspcolor (0..255)"},
      {"usb_parity:256", 400, "'256' is out of range for usb_parity (0..255)"},
      {"sens1_connect:-3", 400, "'-3' is out of range for sens1_connect (0..255)"},
      {"Offset:5", 400, "No setting is named 'Offset'"},
      {"nosuch:1", 400, "No setting is named 'nosuch'"},
      {":5", 400, "No setting is named ''"},
      {"offset5", 400, "No setting is named ''"},
      {"", 400, "No setting is named ''"},
  };
  // Non-zero fields, so a change to offset, relay1Off or dspcolor would show as a different
  // settings reply.
  const DATA_ZOL before = [] {
    DATA_ZOL d;
    d.offset = 42;
    d.relay1Off = 43;
    d.dspcolor = 44;
    return d;
  }();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    DeviceState fresh;
    fresh.noteRead(true);  // the device answers
    fresh.updateRecord([&](DATA_ZOL& d) { d = before; });
    const Reply reply = setDataEndpoint(c.parameters, fresh);
    EXPECT_EQ(reply.status, c.status);
    // Only the start of the body is compared, so text after the message does not matter.
    EXPECT_EQ(reply.body.substr(0, c.message.size()), c.message);
    EXPECT_EQ(reply.contentType, "text/plain; charset=ISO-8859-1");
    EXPECT_FALSE(fresh.TakeWriteRequest());
    EXPECT_EQ(settingsReply(fresh.record()), settingsReply(before));
  }
}

// Fills the queue with brlevel writes whose values, i % 200, mark their order; one more write is
// refused with 503 and changes neither the record nor the writes already queued.
TEST_F(SetDataTest, FullQueueRefusesWithoutDroppingEarlierWrites) {
  for (size_t i = 0; i < DeviceState::kWriteQueueCapacity; ++i) {
    ASSERT_EQ(setDataEndpoint("brlevel:" + std::to_string(i % 200), state).status, 200u);
  }
  const Reply reply = setDataEndpoint("offset:9", state);
  EXPECT_EQ(reply.status, 503u);
  EXPECT_FALSE(reply.body.empty());
  // The refused offset never reached the record, which still holds 0.
  EXPECT_EQ(state.record().offset, 0);
  const auto writes = takeWrites();
  ASSERT_EQ(writes.size(), DeviceState::kWriteQueueCapacity);
  EXPECT_EQ(writes.front().value, 0);
  EXPECT_EQ(writes.back().value,
            static_cast<int32_t>((DeviceState::kWriteQueueCapacity - 1) % 200));
}

// The display_mode write changes the record at once, so the offset write that follows goes to set
// 2's register, 2030.
TEST_F(SetDataTest, DisplayModeChangeSteersTheNextWriteAtOnce) {
  ASSERT_EQ(setDataEndpoint("display_mode:2", state).status, 200u);
  ASSERT_EQ(setDataEndpoint("offset:7", state).status, 200u);
  const auto writes = takeWrites();
  ASSERT_EQ(writes.size(), 2u);  // both kept: the first is not lost
  EXPECT_EQ(writes[0].registerNumber, 125);
  EXPECT_EQ(writes[1].registerNumber, 2030);
  EXPECT_EQ(writes[1].value, 7);
}

TEST_F(SetDataTest, NeedsALoginAndTakesTheFormBody) {
  // Without a session nothing changes.
  EXPECT_EQ(handle(get("/setdata.cgi?brlevel:3")).status, 405u);
  EXPECT_EQ(handle(postForm("/setdata.cgi", "brlevel:3")).status, 403u);
  TestRequest forged = postForm("/setdata.cgi", "brlevel:3");
  // A cookie and a matching token that the server never issued are refused like none at all.
  forged.cookie = "zol_session=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  forged.zolToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  EXPECT_EQ(handle(forged).status, 403u);
  EXPECT_TRUE(takeWrites().empty());
  EXPECT_EQ(state.record().brlevel, 0);

  const LoggedIn session = login();
  TestRequest withOtherCookies = session.sign(postForm("/setdata.cgi", "brlevel:3"));
  // The session cookie must still be found when another cookie comes before it.
  withOtherCookies.cookie = "theme=dark; " + session.cookie;
  // A POST's query is not looked at.
  const TestRequest withQuery = session.sign(postForm("/setdata.cgi?brlevel:9", "brlevel:3"));
  for (const TestRequest& request : {withOtherCookies, withQuery}) {
    Reply reply = handle(request);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.contentType, "text/html; charset=ISO-8859-1");
    EXPECT_EQ(reply.contentLength(), 0u);
    const auto writes = takeWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].registerNumber, 3001);
    EXPECT_EQ(writes[0].value, 3);
  }
  // A bad value through the router keeps its status and message.
  Reply bad = handle(session.sign(postForm("/setdata.cgi", "offset:abc")));
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, "'abc' is not a valid integer value");
  EXPECT_TRUE(takeWrites().empty());
}

// Accepts the whole int32 range and refuses one past either end, an exponent, a trailing space,
// two signs and a non-ASCII digit.
TEST(ParseIntegerTest, DecimalWithinThirtyTwoBits) {
  int32_t value = 0;
  EXPECT_TRUE(parseInteger("-2147483648", value));
  EXPECT_EQ(value, INT32_MIN);
  EXPECT_TRUE(parseInteger("2147483647", value));
  EXPECT_EQ(value, INT32_MAX);
  for (const char* bad : {"2147483648", "-2147483649", "1e3", "5 ", "+-1", "--1", "٣"}) {
    EXPECT_FALSE(parseInteger(bad, value)) << bad;
  }
}

}  // namespace
}  // namespace zol::test
