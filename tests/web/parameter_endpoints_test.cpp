// The site's parameter file requests: behind the login like every change,
// the file passed whole (not cut as a parameter text is), and the replies the
// page reads. The program's side is a recording stand-in here; the core's own
// tests run the real one against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "web_fixture.h"

namespace zol::test {
namespace {

// Counts every call and records the device and the texts each call was handed, so the tests can
// check exactly what the endpoints passed on. The public flags readYet and busy choose the failing
// branches.
class RecordingTransfer : public ParameterTransfer {
 public:
  // When readYet is false this fails with a message, and the download test expects a 409 with that
  // message as the whole body. Otherwise it gives a fixed name and text that the test compares
  // byte for byte.
  bool exportFile(std::string& name, std::string& text, std::string& message,
                  uint8_t device) override {
    // The counting and the device come before any branch, so failed calls are counted too.
    ++calls;
    devices.push_back(device);
    if (!readYet) {
      message = "not read yet";
      return false;
    }
    name = "ZOL-id1-2026-03-01.json";
    text = "{\"format\": \"zol-settings\"}\n";
    return true;
  }
  TransferPreview preview(std::string_view text, uint8_t device) override {
    ++calls;
    devices.push_back(device);
    // The whole body is kept, so the check test can compare its 5000-byte file against what
    // actually arrived.
    checked = std::string(text);
    TransferPreview p;
    // The text "bad" yields only problems, which the endpoint answers with 422. Any other text
    // gives models, a save time and differences.
    if (text == "bad") {
      // The second problem holds double quotes, so the reply must show them escaped as \" inside
      // the JSON array.
      p.problems = {"settings.brlevel: 300 is out of range (0..255)", "a \"quoted\" key"};
      return p;
    }
    p.fileModel = "ZOL-1R";
    p.deviceModel = "ZOL-2R \xc2\xb0";
    p.saved = "2026-03-01T09:30:00Z";
    // The expected reply shows kNoDisplaySet serialised as "set":null and a missing last member as
    // "lineKey":false. Only addr_rs485 passes true.
    p.differences = {{"brlevel", kNoDisplaySet, 7, 3},
                     {"uplimit", 2, 350, 333},
                     {"addr_rs485", kNoDisplaySet, 6, 4, true}};
    return p;
  }
  // Busy is reported both through isBusy and the return value. The endpoint turns a false return
  // into a 409 whose body is the message.
  bool startApply(std::string_view text, const LineKeys& include, std::string& message,
                  bool& isBusy, uint8_t device) override {
    ++calls;
    devices.push_back(device);
    applied = std::string(text);
    included = include;
    isBusy = busy;
    if (busy) message = "busy";
    return !busy;
  }
  // Being const, this is not counted in calls. The reply's "running":false and "readingBack":false
  // come from TransferState's own defaults, since only finished, done, total, results and summary
  // are set here.
  TransferState applyState() const override {
    TransferState s;
    s.finished = true;
    s.done = s.total = 1;
    s.results = {{{"relay2On", kNoDisplaySet, 500, 444}, "kept another value", true, 500, ""}};
    s.summary = "1 key written: 0 confirmed, 1 kept another value, 0 failed";
    return s;
  }

  int calls = 0;
  // The order is the order of the calls. EachTakesTheDeviceTheQueryNames compares the whole
  // sequence.
  std::vector<uint8_t> devices;  // the device of each call
  bool readYet = true;
  bool busy = false;
  std::string checked, applied;
  // Each test of line keys first resets this to LineKeys::all(), so a request that never reaches
  // startApply cannot pass for one that asked for none.
  LineKeys included;
};

class ParameterEndpoints : public WebTest {
 protected:
  // The context holds a pointer to the member. NotFoundWithoutAProvider clears it to show the
  // routes answer 404 without one.
  ParameterEndpoints() { context.transfer = &transfer; }

  // The body is JSON, not a form, so it is not split as a parameter text. The origin names the
  // site itself, so once signed the request passes the Origin check.
  static TestRequest postFile(std::string target, std::string body) {
    TestRequest request{"POST", std::move(target)};
    request.origin = "http://localhost";
    request.contentType = "application/json";
    request.body = std::move(body);
    return request;
  }

  RecordingTransfer transfer;
};

TEST_F(ParameterEndpoints, AllNeedALoginAndTheChangesItsToken) {
  const LoggedIn session = login();
  // None of these carry a cookie or a token.
  const TestRequest anonymous[] = {get("/settings_file.cgi"), get("/settings_apply.cgi"),
                                   postFile("/settings_check.cgi", "{}"),
                                   postFile("/settings_apply.cgi", "{}")};
  for (const TestRequest& request : anonymous) {
    SCOPED_TRACE(request.method + " " + request.target);
    EXPECT_EQ(handle(request).status, 403u);
    // The cookie without the token does not make a change either.
    TestRequest withCookie = request;
    withCookie.cookie = session.cookie;
    // The cookie alone is only tried on the POSTs.
    if (request.method == "POST") {
      EXPECT_EQ(handle(withCookie).status, 403u);
    }
    // Nor does a page of another site that has both.
    TestRequest foreign = session.sign(request);
    foreign.origin = "http://evil.example";
    EXPECT_EQ(handle(foreign).status, 403u);
  }
  // Every refusal happened before the transfer was reached.
  EXPECT_EQ(transfer.calls, 0);
  // A check reads nothing from a GET.
  EXPECT_EQ(handle(session.sign(get("/settings_check.cgi"))).status, 405u);
}

TEST_F(ParameterEndpoints, TheFileDownloadsUnderItsName) {
  const LoggedIn session = login();
  Reply reply = handle(session.sign(get("/settings_file.cgi")));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.contentType, "application/json; charset=utf-8");
  EXPECT_EQ(reply.body, "{\"format\": \"zol-settings\"}\n");
  // The header is found by name and value anywhere among the extra headers, not by position.
  bool named = false;
  for (const auto& [name, value] : reply.extraHeaders) {
    named |= name == "Content-Disposition" &&
             value == "attachment; filename=\"ZOL-id1-2026-03-01.json\"";
  }
  EXPECT_TRUE(named);
  // exportFile now fails, so the endpoint replies 409 with the transfer's message.
  transfer.readYet = false;
  reply = handle(session.sign(get("/settings_file.cgi")));
  EXPECT_EQ(reply.status, 409u);
  EXPECT_EQ(reply.body, "not read yet");
}

TEST_F(ParameterEndpoints, TheCheckTakesTheWholeBodyAndAnswersInJson) {
  const LoggedIn session = login();
  // Far beyond the 199 bytes of a parameter text, and not a form.
  const std::string file = "{\"model\": \"" + std::string(5000, 'x') + "\"}";
  // The body is well over 5000 bytes. Comparing it to what the transfer saw shows nothing was cut
  // at the 199-byte parameter limit.
  Reply reply = handle(session.sign(postFile("/settings_check.cgi", file)));
  EXPECT_EQ(transfer.checked, file);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(
      reply.body,
      "{\"accepted\":true,\"problems\":[],\"fileModel\":\"ZOL-1R\",\"deviceModel\":\"ZOL-2R "
      "\xc2\xb0\",\"saved\":\"2026-03-01T09:30:00Z\",\"differences\":[{\"key\":\"brlevel\","
      "\"set\":null,\"device\":7,\"file\":3,\"lineKey\":false},{\"key\":\"uplimit\",\"set\":2,"
      "\"device\":350,\"file\":333,\"lineKey\":false},{\"key\":\"addr_rs485\",\"set\":null,"
      "\"device\":6,\"file\":4,\"lineKey\":true}]}");
  // Problems mean the file is refused, with 422 and a problems list.
  reply = handle(session.sign(postFile("/settings_check.cgi", "bad")));
  EXPECT_EQ(reply.status, 422u);
  EXPECT_NE(reply.body.find("\"problems\":[\"settings.brlevel: 300 is out of range (0..255)\","
                            "\"a \\\"quoted\\\" key\"]"),
            std::string::npos)
      << reply.body;
}

TEST_F(ParameterEndpoints, ApplyStartsOnceAndTellsItsState) {
  const LoggedIn session = login();
  // A 202 means the apply was only started. Its progress is read later with a GET on the same
  // route.
  Reply reply = handle(session.sign(postFile("/settings_apply.cgi", "the file")));
  EXPECT_EQ(reply.status, 202u);
  EXPECT_EQ(transfer.applied, "the file");
  transfer.busy = true;
  reply = handle(session.sign(postFile("/settings_apply.cgi", "the file")));
  EXPECT_EQ(reply.status, 409u);
  EXPECT_EQ(reply.body, "busy");
  // The state comes from applyState even while busy is set.
  reply = handle(session.sign(get("/settings_apply.cgi")));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body,
            "{\"running\":false,\"finished\":true,\"done\":1,\"total\":1,\"readingBack\":false,"
            "\"results\":[{\"key\":\"relay2On\",\"set\":null,\"device\":500,\"file\":444,"
            "\"lineKey\":false,\"outcome\":\"kept another value\",\"shown\":500,\"reason\":\"\"}],"
            "\"summary\":\"1 key written: 0 confirmed, 1 kept another value, 0 failed\"}");
}

// The file stays the body; the line keys to write too come in the query,
// none when it names none, and a name that is no line key starts nothing.
TEST_F(ParameterEndpoints, ApplyTakesTheLineKeysTheQueryNames) {
  const LoggedIn session = login();
  const struct {
    std::string target;
    std::vector<std::string_view> included;
  } taken[] = {
      {"/settings_apply.cgi", {}},
      {"/settings_apply.cgi?line_keys=", {}},
      {"/settings_apply.cgi?line_keys=addr_rs485", {"addr_rs485"}},
      {"/settings_apply.cgi?line_keys=addr_rs485%2Cusb_parity", {"addr_rs485", "usb_parity"}},
      {"/settings_apply.cgi?other=1&line_keys=rs485_bdrate,rs485_parity",
       {"rs485_bdrate", "rs485_parity"}},
  };
  // Before each request, everything is marked included, so an untouched set would fail the "none"
  // rows.
  for (const auto& c : taken) {
    transfer.included = LineKeys::all();
    const Reply reply = handle(session.sign(postFile(c.target, "the file")));
    EXPECT_EQ(reply.status, 202u) << c.target;
    EXPECT_EQ(transfer.applied, "the file");
    // Each known line key must be included exactly when the row lists it. For example, "%2C" is
    // decoded to a comma and gives two keys, an empty value gives none, and other query parameters
    // are ignored.
    for (const std::string_view key : kLineKeys) {
      const bool asked = std::find(c.included.begin(), c.included.end(), key) != c.included.end();
      EXPECT_EQ(transfer.included.includes(key), asked) << c.target << ": " << key;
    }
  }
  const int calls = transfer.calls;
  // "brlevel" is no line key, and neither is "addr". One unknown name refuses the whole list, even
  // beside a valid one.
  for (const char* target :
       {"/settings_apply.cgi?line_keys=brlevel", "/settings_apply.cgi?line_keys=addr_rs485,addr"}) {
    const Reply reply = handle(session.sign(postFile(target, "the file")));
    EXPECT_EQ(reply.status, 422u) << target;
    // rfind at position 0 returning 0 means the body starts with this text.
    EXPECT_EQ(reply.body.rfind("Nothing was written: \"", 0), 0u) << reply.body;
  }
  // The refused requests never reached the transfer.
  EXPECT_EQ(transfer.calls, calls);
}

TEST_F(ParameterEndpoints, EachTakesTheDeviceTheQueryNames) {
  // The link's own device is 1, and 4 is the only other device on the line.
  state.setLink("/dev/ttyUSB0", 1, LineParameters{});
  state.setOtherDevices({4});
  const LoggedIn session = login();
  EXPECT_EQ(handle(session.sign(get("/settings_file.cgi?id=4"))).status, 200u);
  EXPECT_EQ(handle(session.sign(postFile("/settings_check.cgi?id=4", "{}"))).status, 200u);
  EXPECT_EQ(handle(session.sign(postFile("/settings_apply.cgi?id=4&line_keys=", "{}"))).status,
            202u);
  EXPECT_EQ(handle(session.sign(get("/settings_file.cgi"))).status, 200u);
  // The last entry is 0, not the linked 1, so a request without id passes 0 to the transfer.
  EXPECT_EQ(transfer.devices, (std::vector<uint8_t>{4, 4, 4, 0}));
  // A device not on the line is refused before the transfer hears of it.
  EXPECT_EQ(handle(session.sign(postFile("/settings_apply.cgi?id=9", "{}"))).status, 404u);
  // Still four: the request for id 9 was refused before any call.
  EXPECT_EQ(transfer.calls, 4);
}

TEST_F(ParameterEndpoints, NotFoundWithoutAProvider) {
  context.transfer = nullptr;
  const LoggedIn session = login();
  EXPECT_EQ(handle(session.sign(get("/settings_file.cgi"))).status, 404u);
}

}  // namespace
}  // namespace zol::test
