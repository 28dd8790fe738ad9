// The documents of a line of several devices: "?id=N" chooses the device of
// every per-device document (none: the default device), "/devices.cgi" lists
// the line with the devices' names, "/device_name.cgi" names one.
#include <gtest/gtest.h>

#include "web/setdata_endpoint.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

constexpr uint8_t kDefault = 1;
constexpr uint8_t kOther = 3;
constexpr const char* kPort = "/dev/ttyUSB0";

class LineDocumentsTest : public WebTest {
 protected:
  LineDocumentsTest() {
    // Device 1 is the default that requests without "?id=" reach. Device 3 is added as another
    // device on the same port, with a good read noted, and gets its own record, so every case can
    // tell the two apart by temperature.
    state.setLink(kPort, kDefault, LineParameters{});
    state.updateRecord([](DATA_ZOL& d) { d.temperature = 111; });
    state.setOtherDevices({kOther});
    state.noteRead(true, kOther);
    state.updateRecordOf(kOther, [](DATA_ZOL& d) {
      d.temperature = 333;
      d.model = "ZOL-2R";
    });
    std::vector<std::string> problems;
    // The name book keeps zol.INI in the test's web folder. The context holds only a raw pointer,
    // so the book is a member that outlives every handled request.
    names = std::make_unique<DeviceNameBook>(web.path() / "zol.INI", problems);
    context.deviceNames = names.get();
  }

  std::unique_ptr<DeviceNameBook> names;
};

TEST_F(LineDocumentsTest, TheIdInTheQueryChoosesTheDevice) {
  struct Case {
    const char* target;
    unsigned status;
    const char* contains;
  };
  // Ids from 1 to 247 are accepted, and one that is not polled (5) gives 404. 0, 248, trailing
  // text ("3x") or an empty value gives 400, so the whole value must be digits in range.
  const Case cases[] = {
      {"/get_temp_hum.cgi", 200, "\"temperature\":111"},
      {"/get_temp_hum.cgi?id=1", 200, "\"temperature\":111"},
      {"/get_temp_hum.cgi?id=3", 200, "\"temperature\":333"},
      {"/get_init_temp_data.cgi?id=3", 200, "\"model\":\"ZOL-2R\""},
      {"/status.cgi?id=3", 200, "\"id\":3"},
      {"/status.cgi", 200, "\"id\":1"},
      {"/get_temp_hum.cgi?id=5", 404, "No device with id 5"},
      {"/get_temp_hum.cgi?id=0", 400, "1 to 247"},
      {"/get_temp_hum.cgi?id=248", 400, "1 to 247"},
      {"/get_temp_hum.cgi?id=3x", 400, "1 to 247"},
      {"/get_temp_hum.cgi?id=", 400, "1 to 247"},
      {"/status.cgi?grid=3", 200, "\"id\":1"},  // another parameter's name is no id
  };
  for (const Case& c : cases) {
    Reply reply = handle(get(c.target));
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_NE(reply.body.find(c.contains), std::string::npos) << c.target << ": " << reply.body;
  }
}

TEST_F(LineDocumentsTest, AChangeGoesToTheDeviceItsQueryNames) {
  const LoggedIn session = login();
  // The body uses the site's "name:value" pairs. sign adds the session cookie and write token that
  // a change needs.
  Reply reply = handle(session.sign(postForm("/setdata.cgi?id=3", "relay1On:321")));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(state.recordOf(kOther)->relay1On, 321);
  EXPECT_NE(state.record().relay1On, 321);
  // The queued write carries device 3, so the line thread writes to that id rather than to the
  // default.
  const std::optional<WriteRequest> write = state.TakeWriteRequest();
  ASSERT_TRUE(write);
  EXPECT_EQ(write->device, kOther);
  const std::string writes = handle(session.sign(get("/writes.cgi"))).body;
  EXPECT_NE(writes.find("\"device\":3"), std::string::npos) << writes;

  // A device that is not polled takes nothing.
  reply = handle(session.sign(postForm("/setdata.cgi?id=7", "relay1On:5")));
  // An id in range that is not on the line fails before anything is queued.
  EXPECT_EQ(reply.status, 404u);
  EXPECT_FALSE(state.TakeWriteRequest());
}

TEST_F(LineDocumentsTest, TheLineListsItsDevicesWithTheirNames) {
  const LoggedIn session = login();
  // The form is URL-encoded: "+" decodes to a space and "%22" to a quote, which the listing below
  // shows JSON-escaped.
  Reply named = handle(
      session.sign(postForm("/device_name.cgi?id=3", "name=Cold+room&location=Hall+%22B%22")));
  ASSERT_EQ(named.status, 200u) << named.body;
  // A control character is no name; nothing changes.
  Reply refused = handle(session.sign(postForm("/device_name.cgi?id=3", "name=a%0Ab")));
  EXPECT_EQ(refused.status, 400u);
  // Unsigned, it is not taken at all.
  EXPECT_NE(handle(postForm("/device_name.cgi?id=3", "name=x")).status, 200u);

  // The listing needs no session. The default device comes first, and only device 3 carries names
  // and a model here.
  const std::string list = handle(get("/devices.cgi")).body;
  const size_t first = list.find("\"id\":1,\"default\":true");
  const size_t second = list.find(
      "\"id\":3,\"default\":false,\"name\":\"Cold room\","
      "\"location\":\"Hall \\\"B\\\"\",\"model\":\"ZOL-2R\"");
  ASSERT_NE(first, std::string::npos) << list;
  ASSERT_NE(second, std::string::npos) << list;
  EXPECT_LT(first, second);
  // Names are stored under the port and id together, so the same id on another port would be a
  // different entry.
  EXPECT_EQ(names->get(DeviceKey{kPort, kOther}).name, "Cold room");
}

}  // namespace
}  // namespace zol::test
