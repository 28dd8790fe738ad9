// Requests as Beast's parser leaves them, through the bridge to the handler:
// the headers the checks read, and odd methods on exactly sized buffers (the
// sanitizer build sees a read past them).
#include "http/beast_request.h"

#include <gtest/gtest.h>

#include "tests/http/parsed_request.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

class BeastRequestTest : public WebTest {
 protected:
  void SetUp() override { web.write("images/favicon.ico", "ICO"); }

  // Parses `text` as the server does and answers it.
  Reply answer(const std::string& text) {
    return answerRequest(parsedRequest(text),
                         [this](const RequestView& view) { return handleRequest(view, context); });
  }

  static std::string post(const std::string& target, const std::string& headers,
                          const std::string& body) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: localhost\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
  }
};

TEST_F(BeastRequestTest, MixedCaseMethods) {
  const struct {
    std::string text;
    unsigned status;
    bool omitBody;
  } cases[] = {
      // As the fuzzer found it: no Host in HTTP/1.0, so refused, and bodiless.
      {"HEaD /favicon.ico HTTP/1.0\r\n\r\n", 403, true},
      {"HEaD /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, true},
      {"hEAD /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, true},
      {"head /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, true},
      {"HEADS /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, false},
      {"gEt /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, false},
      {"gEt /setdata.cgi?brlevel:41 HTTP/1.1\r\nHost: localhost\r\n\r\n", 405, false},
      {"PoSt /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, c.text.find('\r')));
    Reply reply = answer(c.text);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.omitBody, c.omitBody);
  }
  EXPECT_FALSE(state.TakeWriteRequest());
}

TEST_F(BeastRequestTest, LoginAndChangeCarryTheirHeaders) {
  const Reply yes = answer(post("/password.cgi", "Sec-Fetch-Site: same-origin\r\n", "psw:quark"));
  ASSERT_EQ(yes.status, 200u);
  const std::string token = yes.body.substr(yes.body.find("\"token\":\"") + 9, 64);
  const std::string setCookie = headerOf(yes, "Set-Cookie");
  ASSERT_NE(setCookie, "");
  const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";

  const struct {
    std::string headers;
    unsigned status;
  } cases[] = {
      {cookie + "Origin: http://localhost\r\n", 403},    // no token
      {cookie + "X-ZOL-Token: " + token + "\r\n", 403},  // no Origin nor Sec-Fetch-Site
      {cookie + "Sec-Fetch-Site: cross-site\r\nX-ZOL-Token: " + token + "\r\n", 403},
      {cookie + "Sec-Fetch-Site: same-origin\r\nX-ZOL-Token: " + token + "\r\n", 200},
      {cookie + "Origin: http://localhost\r\nx-zol-token: " + token + "\r\n", 200},
      // Two Origins could show one check the page's and another a forged one.
      {cookie + "Origin: http://localhost\r\nOrigin: http://evil.example\r\nX-ZOL-Token: " + token +
           "\r\n",
       400},
      {cookie + "Origin: http://evil.example\r\nOrigin: http://localhost\r\nX-ZOL-Token: " + token +
           "\r\n",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(answer(post("/setdata.cgi", c.headers, "brlevel:41")).status, c.status);
    const auto write = state.TakeWriteRequest();
    EXPECT_EQ(write.has_value(), c.status == 200u);
  }
  // A second Origin is refused on a read as well, as a second Host is.
  EXPECT_EQ(answer("GET /get_temp_hum.cgi HTTP/1.1\r\nHost: localhost\r\nOrigin: "
                   "http://localhost\r\nOrigin: http://localhost\r\n\r\n")
                .status,
            400u);
}

}  // namespace
}  // namespace zol::test
