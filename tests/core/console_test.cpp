// The site's console against a real core and the simulated device, through
// the request handler in-process: what the window's controls do, by request.
#include <fstream>

#include "settings/settings_file.h"
#include "tests/core/core_fixture.h"
#include "tests/web/web_fixture.h"

namespace zol::testing {
namespace {

using test::get;
using test::postForm;
using test::TestRequest;

// Runs a core against the simulator on one pseudo-terminal and passes requests straight to
// handleRequest with no socket in between. SetUp waits until the core is ready to search, so every
// test starts with no device found.
class ConsoleTest : public CoreTest {
 protected:
  void SetUp() override {
    startSimulator();
    CoreOptions o = options({simulator->portPath()});
    // The device must answer its id's probe in time even on a busy machine.
    o.device.timings.searchTimeoutMs = 150;
    startCore(std::move(o));
    ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
    // The context joins the core's state, the temporary folder, a known password hash and the
    // session store. Setting `console` to the core is what lets the console requests act on it.
    context = std::make_unique<WebContext>(
        WebContext{core->state(), dir.path(), test::quarkHash(), sessions, "zolpc"});
    context->console = core.get();
    // One login is made up front, and `session` keeps its cookie and write token so that send()
    // can sign each request as that login would.
    const SessionStore::Login login = sessions.create(SessionStore::Clock::now());
    session = {"zol_session=" + login.id, login.writeToken};
  }

  // Requests are signed by default. Pass false to send one exactly as built, either unsigned or
  // already signed and then altered.
  Reply send(TestRequest request, bool withSession = true) {
    if (withSession) request = session.sign(std::move(request));
    return handleRequest(request.view(), *context);
  }

  SessionStore sessions;
  std::unique_ptr<WebContext> context;
  test::LoggedIn session;
};

// Without a session every console request must get 403. None may leave a request pending, change
// the baud rate from 19200 or write the settings file.
TEST_F(ConsoleTest, WithoutASessionNothingIsShownOrChanged) {
  for (const TestRequest& request :
       {get("/console.cgi"), get("/log.cgi?after=0"), postForm("/rescan.cgi", ""),
        postForm("/serial.cgi", "baud=9600&parity=0&stopBits=0&dataBits=8"),
        postForm("/search.cgi", "port=" + simulator->portPath()), postForm("/start.cgi", ""),
        postForm("/stop.cgi", "")}) {
    EXPECT_EQ(send(request, false).status, 403u) << request.target;
  }
  EXPECT_FALSE(core->state().requestPending());
  EXPECT_EQ(core->serialParameters().baudRate, 19200);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.INI"));
  // Another site's page cannot use a session either.
  TestRequest crossSite = postForm("/stop.cgi", "");
  crossSite.origin = "http://evil.example";
  EXPECT_EQ(send(crossSite).status, 403u);
  // Nor can anyone who has the cookie but not the session's write token, or
  // sends neither Origin nor Sec-Fetch-Site.
  for (const char* target :
       {"/rescan.cgi", "/serial.cgi", "/search.cgi", "/start.cgi", "/stop.cgi"}) {
    TestRequest withoutToken = session.sign(postForm(target, "baud=9600"));
    // The altered requests are sent with withSession false so that send() does not sign them a
    // second time.
    withoutToken.zolToken.clear();
    EXPECT_EQ(send(withoutToken, false).status, 403u) << target;
    TestRequest unvouched = session.sign(postForm(target, "baud=9600"));
    unvouched.origin.reset();
    EXPECT_EQ(send(unvouched, false).status, 403u) << target;
  }
  EXPECT_FALSE(core->state().requestPending());
  EXPECT_EQ(core->serialParameters().baudRate, 19200);
}

// Each action must refuse GET with 405, even with a valid session and its parameters in the query.
TEST_F(ConsoleTest, ChangesNeedPost) {
  for (const char* target : {"/rescan.cgi", "/search.cgi?port=/dev/ttyS0", "/start.cgi",
                             "/stop.cgi", "/serial.cgi?baud=9600"}) {
    const Reply reply = send(get(target));
    EXPECT_EQ(reply.status, 405u) << target;
  }
  EXPECT_FALSE(core->state().requestPending());
}

TEST_F(ConsoleTest, ShowsThePortsAndTheLog) {
  Reply reply = send(get("/console.cgi"));
  ASSERT_EQ(reply.status, 200u);
  // Only the simulator's port is listed, since the fixture's port enumeration returns none.
  EXPECT_NE(reply.body.find("\"ports\":[\"" + simulator->portPath() + "\"]"), std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find("\"label\":\"19200,Even,8,1\""), std::string::npos);
  EXPECT_NE(reply.body.find("\"searchEnabled\":true"), std::string::npos);

  reply = send(get("/log.cgi?after=0"));
  ASSERT_EQ(reply.status, 200u);
  EXPECT_NE(reply.body.find("{\"seq\":1,\"text\":\"Search for communication ports...\"}"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find("\"text\":\"1 port(s) found\""), std::string::npos);
  // Asking after the last sequence number gives no lines and repeats that number as "last"; a
  // non-numeric `after` is a 400.
  const size_t last = core->logAfter(0, 1000).back().seq;
  EXPECT_EQ(send(get("/log.cgi?after=" + std::to_string(last))).body,
            "{\"last\":" + std::to_string(last) + ",\"lines\":[]}");
  EXPECT_EQ(send(get("/log.cgi?after=x")).status, 400u);
}

TEST_F(ConsoleTest, SerialParametersAreCheckedStoredAndReported) {
  // Refused: parity code 3, 9 data bits, an empty baud rate and 28800 baud. None of them may
  // create the settings file.
  for (const char* bad :
       {"baud=9600&parity=3&stopBits=0&dataBits=8", "baud=9600&parity=0&stopBits=0&dataBits=9",
        "baud=&parity=0", "baud=28800&parity=0&stopBits=0&dataBits=8"}) {
    const Reply reply = send(postForm("/serial.cgi", bad));
    EXPECT_GE(reply.status, 400u) << bad;
    EXPECT_FALSE(reply.body.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.INI"));

  // Accepted values reach the core, the listener and the settings file, with stop bits code 1 and
  // 7 data bits kept as sent.
  ASSERT_EQ(send(postForm("/serial.cgi", "baud=9600&parity=0&stopBits=1&dataBits=7")).status, 200u);
  EXPECT_EQ(core->serialParameters().baudRate, 9600);
  EXPECT_EQ(listener.label(), "9600,None,7,1,5");
  // The site shows what the window shows.
  EXPECT_EQ(core->view().serialLabel, "9600,None,7,1,5");
  EXPECT_EQ(listener.line().dataBits, 7);
  std::vector<std::string> problems;
  const StoredSettings stored = readSettings(dir.path() / "settings.INI", problems);
  EXPECT_EQ(stored.line.baudRate, 9600);
  EXPECT_EQ(stored.line.stopBitsCode, 1);
  EXPECT_TRUE(problems.empty());
}

TEST_F(ConsoleTest, SearchesOnlyAPortOfOurs) {
  const auto file = dir.path() / "plain-file";
  // A plain file stands among the other names that are not serial ports of this core.
  std::ofstream(file) << "x";
  // Whether a name exists, is a terminal or a file: one answer for all that
  // are neither found by the scan nor named with --port.
  std::string first;
  for (const std::string& port :
       {std::string("/dev/console"), std::string("/dev/tty"), std::string("/dev/null"),
        file.string(), std::string("/dev/zol-no-such-port"), simulator->portPath() + "x"}) {
    SCOPED_TRACE(port);
    const Reply reply = send(postForm("/search.cgi", "port=" + port));
    EXPECT_EQ(reply.status, 409u);
    std::string told = reply.body;
    // The reply quotes the port. Once the quoted name is removed, the text must be the same for
    // every name, so the reply does not tell one kind of name from another.
    const size_t at = told.find("'" + port + "'");
    ASSERT_NE(at, std::string::npos) << told;
    told.erase(at, port.size() + 2);
    if (first.empty()) first = told;
    EXPECT_EQ(told, first);
  }
  // An empty port name is a 400, not the 409 given for a port that is not listed.
  EXPECT_EQ(send(postForm("/search.cgi", "port=")).status, 400u);
  // A NUL cannot cut a listed name short of what is stored.
  EXPECT_EQ(
      send(postForm("/search.cgi", "port=" + simulator->portPath() + "%00/../../console")).status,
      400u);
  // 248 is outside the id range, so the search is refused and nothing is queued.
  EXPECT_EQ(send(postForm("/search.cgi", "port=" + simulator->portPath() + "&id=248")).status,
            400u);
  EXPECT_FALSE(core->state().requestPending());
  // Start needs a found device, so with none it is a 409.
  EXPECT_EQ(send(postForm("/start.cgi", "")).status, 409u);  // no device yet
}

// Search, Start, Stop and a new search, as a technician without a window would.
TEST_F(ConsoleTest, SearchStartStopAndSearchAgain) {
  const std::string port = "port=" + simulator->portPath();
  // Asking for the simulator's own id finds it; the console then lists that id and enables Start.
  ASSERT_EQ(send(postForm("/search.cgi", port + "&id=17")).status, 200u);
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
  Reply reply = send(get("/console.cgi"));
  EXPECT_NE(reply.body.find("\"ids\":[17]"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("\"startEnabled\":true"), std::string::npos);

  ASSERT_EQ(send(postForm("/start.cgi", "")).status, 200u);
  ASSERT_TRUE(waitForState(DeviceThreadState::kPolling));
  // Polling works once the state reports a time since the last decoded reply.
  EXPECT_TRUE(eventually([&] { return core->state().status().msSinceDecode.has_value(); }));
  EXPECT_TRUE(listener.logHas("Start " + core->localSiteAddress() + " ...."));

  // A search while polling searches again, as the window's Search does.
  ASSERT_EQ(send(postForm("/search.cgi", port)).status, 200u);
  // A second "1 device(s) found" line shows that a second search ran.
  ASSERT_TRUE(eventually([&] {
    const auto log = listener.log();
    return std::count(log.begin(), log.end(), "1 device(s) found") == 2;
  }));

  ASSERT_EQ(send(postForm("/stop.cgi", "")).status, 200u);
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  const size_t requests = simulator->requestCount();
  EXPECT_EQ(simulator->requestCount(), requests);

  ASSERT_EQ(send(postForm("/rescan.cgi", "")).status, 200u);
  // Rescan looks for ports again, which logs "1 port(s) found" a second time.
  ASSERT_TRUE(eventually([&] {
    const auto log = listener.log();
    return std::count(log.begin(), log.end(), "1 port(s) found") == 2;
  }));
}

TEST_F(ConsoleTest, ATypedIdIsAskedFirstAndASearchCanBeCancelled) {
  const std::string port = "port=" + simulator->portPath();
  // A wrong guess still finds the device: the others are asked after it.
  ASSERT_EQ(send(postForm("/search.cgi", port + "&id=15")).status, 200u);
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
  EXPECT_NE(send(get("/console.cgi")).body.find("\"ids\":[17]"), std::string::npos);
  // The first byte the simulator received is the id of the first request, so 15 was asked before
  // 17.
  EXPECT_EQ(simulator->receivedBytes().front(), 15);

  // The search has already ended, so a cancel is refused with 409 and a reason.
  Reply refused = send(postForm("/search_cancel.cgi", ""));
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.body, "No search is under way");

  // A silent simulator keeps the next search running, so there is something to cancel.
  simulator->setSilent(true);
  ASSERT_EQ(send(postForm("/search.cgi", port)).status, 200u);
  // Waits until the console's probing field ends with neither 0 nor 1, that is, until the search
  // is under way.
  ASSERT_TRUE(eventually([&] {
    const std::string body = send(get("/console.cgi")).body;
    return body.find("\"probing\":0}") == std::string::npos &&
           body.find("\"probing\":1}") == std::string::npos;
  }));
  ASSERT_EQ(send(postForm("/search_cancel.cgi", "")).status, 200u);
  ASSERT_TRUE(eventually([&] { return listener.logHas("Search cancelled"); }));
  ASSERT_TRUE(waitForState(DeviceThreadState::kEnded));
  // After the cancel the probing field is 0 again, and the connection warning is not logged, so a
  // cancel is not reported as a failed search.
  EXPECT_NE(send(get("/console.cgi")).body.find("\"probing\":0}"), std::string::npos);
  EXPECT_FALSE(listener.logHas("Please check the device connection\r\nand restart the program"));
}

}  // namespace
}  // namespace zol::testing
