// The JSON replies: member order, value forms, text escaping, and that they
// publish the shared record as it stands.
#include "web/data_endpoints.h"

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

// liveReply writes stateRe2 before stateRe1, whatever order the record's members are in.
TEST(LiveReplyTest, MembersInOrderWithRelayTwoFirst) {
  DATA_ZOL data;
  data.temperature = -57;
  data.humidity = 412;
  data.stateRe2 = "OFF";
  data.stateRe1 = "ON";
  data.tunit = 0;
  EXPECT_EQ(liveReply(data),
            R"({"temperature":-57,"humidity":412,"stateRe2":"OFF","stateRe1":"ON","tunit":0})");

  // These are edge values: a negative temperature, a humidity at the top of the unsigned 16-bit
  // range and a tunit of 255. An empty relay state is still written as "".
  data.temperature = -200;  // register FF 38
  data.humidity = 65535;    // register FF FF
  data.tunit = 255;
  data.stateRe1.clear();
  EXPECT_EQ(liveReply(data),
            R"({"temperature":-200,"humidity":65535,"stateRe2":"OFF","stateRe1":"","tunit":255})");
}

// Gives each settings member a value unlike any other, mostly its place in the settings reply, so
// that a member that is swapped, dropped or moved shows up as a mismatch.
DATA_ZOL distinctRecord() {
  DATA_ZOL d;
  d.offset = -1;
  d.tunit = 2;
  d.dspcolor = 3;
  d.uplimit = 4;
  d.lolimit = -5;
  d.colortemp = 6;
  d.nuoflevelcoltemp = 7;
  d.blinkdisplay = 8;
  d.rele1_func = 9;
  d.relay1Off = 10;
  d.relay1On = 11;
  d.relay1_OnOff = 12;
  d.offsetHu = 13;
  d.dspcolorHu = 14;
  d.uplimitHu = 15;
  d.lolimitHu = 16;
  d.colortempHu = 17;
  d.nuoflevelcolhum = 18;
  d.blinkdisplayHu = 19;
  d.rele2_func = 20;
  d.relay2Off = 21;
  d.relay2On = 22;
  d.relay2_OnOff = 23;
  d.sens1_connect = 24;
  d.sens1_id = 25;
  d.sens1_ip_address = "No Use";
  d.sens1_port = 27;
  d.sens_bdrate = 28;
  d.sens_parity = 29;
  d.sens_stop_bit = 30;
  d.sens1_function = 31;
  // This is the largest 32-bit unsigned value; the reply must print it as is, without wrapping to
  // a negative number.
  d.sens1_temp_addr = 4294967295u;
  d.sens1_hum_addr = 33;
  d.sens2_connect = 34;
  d.sens2_id = 35;
  d.sens2_ip_address = "ip2";
  d.sens2_port = 37;
  d.sens2_function = 41;
  d.sens2_temp_addr = 42;
  d.sens2_hum_addr = 43;
  d.display_mode = 44;
  d.brmode = 45;
  d.brlevel = 46;
  d.addr_rs485 = 47;
  d.usb_bdrate = 48;
  d.usb_parity = 49;
  d.usb_stop_bit = 50;
  d.rs485_bdrate = 51;
  d.rs485_parity = 52;
  d.rs485_stop_bit = 53;
  d.mac = "m";
  d.ipaddress = "i";
  d.subnet = "s";
  d.gateway = "g";
  d.ip_port_serv = 58;
  d.ip_port_mdb = 59;
  d.firmware = "V1.2";
  d.model = "ZOL";
  d.bicolor = 62;
  d.temperature = 777;  // not in the settings reply
  return d;
}

// The baud, parity and stop-bit members are written once after each sensor's port. This is why the
// values jump from 37 to 41: places 38 to 40 hold the repeated line.
TEST(SettingsReplyTest, SixtyTwoMembersInOrderWithTheSensorLineTwice) {
  const std::string expected =
      R"({"offset":-1,"tunit":2,"dspcolor":3,"uplimit":4,"lolimit":-5,"colortemp":6,)"
      R"("nuoflevelcoltemp":7,"blinkdisplay":8,"rele1_func":9,"relay1Off":10,"relay1On":11,)"
      R"("relay1_OnOff":12,"offsetHu":13,"dspcolorHu":14,"uplimitHu":15,"lolimitHu":16,)"
      R"("colortempHu":17,"nuoflevelcolhum":18,"blinkdisplayHu":19,"rele2_func":20,)"
      R"("relay2Off":21,"relay2On":22,"relay2_OnOff":23,"sens1_connect":24,"sens1_id":25,)"
      R"("sens1_ip_address":"No Use","sens1_port":27,"sens_bdrate":28,"sens_parity":29,)"
      R"("sens_stop_bit":30,"sens1_function":31,"sens1_temp_addr":4294967295,"sens1_hum_addr":33,)"
      R"("sens2_connect":34,"sens2_id":35,"sens2_ip_address":"ip2","sens2_port":37,)"
      R"("sens_bdrate":28,"sens_parity":29,"sens_stop_bit":30,"sens2_function":41,)"
      R"("sens2_temp_addr":42,"sens2_hum_addr":43,"display_mode":44,"brmode":45,"brlevel":46,)"
      R"("addr_rs485":47,"usb_bdrate":48,"usb_parity":49,"usb_stop_bit":50,"rs485_bdrate":51,)"
      R"("rs485_parity":52,"rs485_stop_bit":53,"mac":"m","ipaddress":"i","subnet":"s",)"
      R"("gateway":"g","ip_port_serv":58,"ip_port_mdb":59,"firmware":"V1.2","model":"ZOL",)"
      R"("bicolor":62})";
  EXPECT_EQ(settingsReply(distinctRecord()), expected);
}

// Each text member of a default record is written as "" followed by a comma, which also shows that
// none of them comes last.
TEST(SettingsReplyTest, UnsetTextsAreEmptyStrings) {
  const std::string reply = settingsReply(DATA_ZOL{});
  for (const char* member : {R"("sens1_ip_address":"",)", R"("sens2_ip_address":"",)",
                             R"("mac":"",)", R"("ipaddress":"",)", R"("subnet":"",)",
                             R"("gateway":"",)", R"("firmware":"",)", R"("model":"",)"}) {
    EXPECT_NE(reply.find(member), std::string::npos) << member;
  }
}

TEST(JsonStringTest, EscapesWhatJsonRequires) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"", R"("")"},
      {"No Use", R"("No Use")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\x01\n\x1f", R"("\u0001\u000a\u001f")"},
      // The same string to JSON, but no markup in a reply typed text/html.
      {"</script>", R"("\u003c/script\u003e")"},
      {"a&b", R"("a\u0026b")"},
      {"\xB0"
       "C \x7f",
       "\"\xB0"
       "C \x7f\""},  // Latin-1 bytes pass as they are
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
  // A relay state that tries to close its string and add members stays inside one escaped string
  // value.
  DATA_ZOL data;
  data.stateRe1 = R"(ON","tunit":1,"x":")";
  EXPECT_EQ(liveReply(data), R"({"temperature":0,"humidity":0,"stateRe2":"",)"
                             R"("stateRe1":"ON\",\"tunit\":1,\"x\":\"","tunit":0})");
}

// Every status member is written in order. Absent optional values become null, and failedBlocks
// becomes a JSON array.
TEST(StatusReplyTest, DescribesTheDeviceThread) {
  DeviceStatus status;
  status.state = DeviceThreadState::kPolling;
  status.lastError = "Error \"read\" !!!";
  status.queuedWrites = 2;
  status.msSinceDecode = 123;
  status.portName = "/dev/ttyUSB0";
  status.slaveId = 1;
  status.line = LineParameters{9600, 1, 2, 7};
  status.link = LinkState::kNotAnswering;
  status.linkSinceMs = 1765000000123;
  status.msSinceFresh = 2500;
  status.failedBlocks = {0, 7};
  status.lastErrorAtMs = 1765000000100;
  status.settingsKnown = true;
  status.readings = FreshReadings{-15, 455, "ON", "OFF", 1, 1765000000050};
  EXPECT_EQ(statusReply(status),
            R"({"state":"polling","lastError":"Error \"read\" !!!","queuedWrites":2,)"
            R"("msSinceDecode":123,"port":"/dev/ttyUSB0","id":1,"baud":9600,"parity":1,)"
            R"("stopBits":2,"dataBits":7,"link":"not answering","linkSince":1765000000123,)"
            R"("msSinceFresh":2500,"failedBlocks":[0,7],"lastErrorAt":1765000000100,)"
            R"("settingsKnown":true,"readings":{"temperature":-15,"humidity":455,)"
            R"("stateRe2":"OFF","stateRe1":"ON","tunit":1,"at":1765000000050}})");
  // A default status gives "scanning", line settings 19200/2/0/8, "no device", nulls for every
  // optional member and an empty failedBlocks array.
  EXPECT_EQ(statusReply(DeviceStatus{}),
            R"({"state":"scanning","lastError":"","queuedWrites":0,"msSinceDecode":null,)"
            R"("port":"","id":0,"baud":19200,"parity":2,"stopBits":0,"dataBits":8,)"
            R"("link":"no device","linkSince":null,"msSinceFresh":null,"failedBlocks":[],)"
            R"("lastErrorAt":null,"settingsKnown":false,"readings":null})");
}

class DataEndpointTest : public WebTest {};

// The settings document returns the shared record as it stands, whatever the method, query or
// body, and uses the Latin-1 content type.
TEST_F(DataEndpointTest, PublishTheSharedRecordForAnyMethodAndParameters) {
  state.updateRecord([](DATA_ZOL& d) { d = distinctRecord(); });
  const std::string settings = settingsReply(distinctRecord());
  for (TestRequest request : {get("/get_init_temp_data.cgi"), get("/get_init_temp_data.cgi?a=b"),
                              postForm("/get_init_temp_data.cgi", "x:1")}) {
    Reply reply = handle(request);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.contentType, "text/html; charset=ISO-8859-1");
    EXPECT_EQ(reply.body, settings);
  }
  // Error readings are published as 9999.
  state.setErrorReadings();
  EXPECT_EQ(handle(get("/get_temp_hum.cgi")).body.substr(0, 36),
            R"({"temperature":9999,"humidity":9999,)");
  // After a decode, msSinceDecode is a number rather than null.
  state.markDecoded();
  const std::string status = handle(get("/status.cgi")).body;
  EXPECT_NE(status.find(R"("msSinceDecode":)"), std::string::npos);
  EXPECT_EQ(status.find(R"("msSinceDecode":null)"), std::string::npos);
}

}  // namespace
}  // namespace zol::test
