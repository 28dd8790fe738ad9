// What every reply holds to, whatever the device or the request says: the
// Content-Security-Policy header, no markup from the device's texts, and no
// control character from a parameter reaching an endpoint.
#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

constexpr const char* kPolicy = "default-src 'self'; frame-ancestors 'none'";

// A console that only records what it was asked.
class RecordingConsole : public Console {
 public:
  ConsoleView view() const override {
    ConsoleView v;
    v.ports = {"<b>port</b>"};
    return v;
  }
  std::vector<LogEntry> logAfter(uint64_t, size_t) const override {
    return {{1, "Found <script>x</script> & more"}};
  }
  bool rescan(std::string&) override { return ask("rescan"); }
  bool setSerialParameters(const LineParameters&, std::string&) override { return ask("serial"); }
  bool search(const std::string& port, uint8_t, std::string&) override {
    return ask("search " + port);
  }
  bool cancelSearch(std::string&) override { return ask("cancel"); }
  bool start(std::string&) override { return ask("start"); }
  bool stop(std::string&) override { return ask("stop"); }

  std::vector<std::string> asked;

 private:
  bool ask(std::string what) {
    asked.push_back(std::move(what));
    return true;
  }
};

class ReplySafetyTest : public WebTest {
 protected:
  void SetUp() override {
    web.write("index.html", "<p>start</p>");
    context.console = &console;
  }
  RecordingConsole console;
};

TEST_F(ReplySafetyTest, EveryKindOfReplyCarriesThePolicyOnce) {
  const LoggedIn session = login();
  TestRequest foreignHost = get("/");
  foreignHost.host = "evil.example";
  TestRequest foreignChange = session.sign(postForm("/setdata.cgi", "brlevel:1"));
  foreignChange.origin = "http://evil.example";
  const TestRequest requests[] = {
      get("/"),                                             // a file
      get("/nothing.html"),                                 // a file not found
      get("/nothing.cgi"),                                  // an endpoint not found
      get("/get_temp_hum.cgi"),                             // an endpoint
      get("/metrics"),                                      // the metrics
      session.sign(get("/console.cgi")),                    // behind the login
      get("/console.cgi"),                                  // 403: no session
      session.sign(postForm("/setdata.cgi", "brlevel:1")),  // a change
      foreignChange,                                        // 403: another site
      get("/setdata.cgi?brlevel:1"),                        // 405
      TestRequest{"HEAD", "/"},                             // 400 without body
      TestRequest{"PUT", "/"},                              // 200 without body
      TestRequest{"POST", "/index.html"},                   // 200 without body
      get("/get_temp_hum.cgi?x=%00"),                       // 400: a control character
      foreignHost,                                          // 403: another host
      postForm("/password.cgi", "psw:wrong"),               // a wrong password
  };
  for (const TestRequest& request : requests) {
    SCOPED_TRACE(request.method + " " + request.target);
    const Reply reply = handle(request);
    size_t policies = 0;
    for (const auto& [name, value] : reply.extraHeaders) {
      if (name != "Content-Security-Policy") continue;
      ++policies;
      EXPECT_EQ(value, kPolicy);
    }
    EXPECT_EQ(policies, 1u) << reply.status;
  }
}

TEST(JsonStringTest, MarkupCharactersAreEscapedAsUnicode) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"<script>alert(1)</script>", R"("\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {"A&B", R"("A\u0026B")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {std::string("a\0b\x1f\x7f", 5), "\"a\\u0000b\\u001f\x7f\""},
      {"\xe9t\xe9", "\"\xe9t\xe9\""},  // ISO-8859-1 passes as it is
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST_F(ReplySafetyTest, TheDeviceTextsBringNoMarkup) {
  constexpr const char* kScript = "<script>alert(1)</script>&";
  state.updateRecord([&](DATA_ZOL& record) {
    record.firmware = kScript;
    record.model = kScript;
    record.mac = kScript;
    record.stateRe1 = kScript;
  });
  state.setLink("<script>", 17, LineParameters{});
  const LoggedIn session = login();
  bool shown = false;
  for (const char* document :
       {"/get_temp_hum.cgi", "/get_init_temp_data.cgi", "/status.cgi", "/display_sets.cgi",
        "/writes.cgi", "/fields.cgi", "/console.cgi", "/log.cgi", "/password_state.cgi"}) {
    SCOPED_TRACE(document);
    const Reply reply = handle(session.sign(get(document)));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body.find_first_of("<>"), std::string::npos) << reply.body;
    shown = shown || reply.body.find(R"(\u003cscript\u003ealert(1)\u003c/script\u003e\u0026)") !=
                         std::string::npos;
  }
  EXPECT_TRUE(shown);  // the texts are there, escaped, not left out
}

TEST_F(ReplySafetyTest, AControlCharacterInAParameterIsRefusedBeforeTheEndpoint) {
  const LoggedIn session = login();
  const struct {
    TestRequest request;
    unsigned status;
  } cases[] = {
      {session.sign(postForm("/search.cgi", "port=/dev/ttyS0%00/../console")), 400},
      {session.sign(postForm("/search.cgi", "port=/dev/ttyS0%0a")), 400},
      {session.sign(postForm("/search.cgi", std::string("port=/dev/ttyS0\0x", 17))), 400},
      {session.sign(postForm("/search.cgi", "port=%2Fdev%2FttyS0&id=%7F")), 400},
      {session.sign(postForm("/setdata.cgi", "brlevel:1%09")), 400},
      {session.sign(postForm("/serial.cgi", "baud=9600\x01")), 400},
      {get("/history.cgi?from=1%1F"), 400},
      {get("/index.html?x=%00"), 400},
      {TestRequest{"POST", "/get_temp_hum.cgi?a=%7f"}, 400},  // any query, any method
      {postForm("/password.cgi",
                "psw:ab\x01"
                "cd"),
       400},
      // Not control characters: spaces, '+', Latin-1 and UTF-8 bytes, a lone '%'.
      {session.sign(postForm("/search.cgi", "port=/dev/tty%20USB+0%C3%A9%FF%")), 200},
      // The login's text is sent as typed: "%00" there is three characters.
      {postForm("/password.cgi", "psw:ab%00cd"), 200},
      // A body that is no form is no parameter text.
      {[] {
         TestRequest r{"POST", "/get_temp_hum.cgi"};
         r.contentType = "text/plain";
         r.body = std::string("a\0b", 3);
         return r;
       }(),
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.target + " " + c.request.body);
    now += LoginGuard::kLongestWait;  // past the wait a wrong password brings
    const Reply reply = handle(c.request);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 400) {
      EXPECT_NE(reply.body.find("control character"), std::string::npos);
    }
  }
  EXPECT_EQ(console.asked, std::vector<std::string>{"search /dev/tty USB 0\xC3\xA9\xFF%"});
  EXPECT_FALSE(state.TakeWriteRequest());
}

}  // namespace
}  // namespace zol::test
