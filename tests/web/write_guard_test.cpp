// What a login or a settings change must show to be taken: POST, a browser's
// word that this site's own page sent it, and for a change the session's
// cookie and write token. Everything else is refused and changes nothing.
#include <gtest/gtest.h>

#include "auth/request_guard.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

class WriteGuardTest : public WebTest {
 protected:
  void expectNoWrite() {
    EXPECT_FALSE(state.TakeWriteRequest());
    EXPECT_EQ(state.record().brlevel, 0);
  }
  static bool setsCookie(const Reply& reply) {
    for (const auto& [name, value] : reply.extraHeaders) {
      if (name == "Set-Cookie") return true;
    }
    return false;
  }
};

TEST_F(WriteGuardTest, LoginAndChangesTakeOnlyPost) {
  const LoggedIn session = login();
  for (const char* method : {"GET", "gEt", "PUT", "DELETE", "OPTIONS"}) {
    for (const char* target : {"/setdata.cgi?brlevel:41", "/password.cgi?psw:quark"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      // As an image on another port of this host makes the browser send it:
      // SameSite lets the cookie through, since ports do not count.
      TestRequest request = session.sign(TestRequest{method, target});
      request.zolToken.clear();
      request.secFetchSite = "same-site";
      Reply reply = handle(request);
      EXPECT_EQ(reply.status, 405u);
      EXPECT_EQ(headerOf(reply, "Allow"), "POST");
      EXPECT_EQ(headerOf(reply, "Set-Cookie"), "");
      // Even with the token and our Origin, a GET changes nothing.
      request = session.sign(TestRequest{method, target});
      request.origin = "http://localhost";
      EXPECT_EQ(handle(request).status, 405u);
    }
  }
  expectNoWrite();
}

TEST_F(WriteGuardTest, OnlyOurOwnPageMayLogInOrChange) {
  const LoggedIn session = login();
  const struct {
    std::optional<std::string> origin;
    std::optional<std::string> secFetchSite;
    bool taken;
  } cases[] = {
      {std::nullopt, std::nullopt, false},  // a client that vouches for nothing
      {"http://evil.example", std::nullopt, false},
      {"http://localhost:8000", std::nullopt, false},  // another port of this host
      {"null", std::nullopt, false},
      {std::nullopt, "cross-site", false},
      {std::nullopt, "same-site", false},
      {std::nullopt, "none", false},
      {std::nullopt, "", false},
      {"http://localhost", "cross-site", false},
      {"http://localhost:8000", "same-origin", false},
      {std::nullopt, "same-origin", true},
      {std::nullopt, "Same-Origin", true},
      {"http://localhost", std::nullopt, true},
      {"http://LOCALHOST:80", "same-origin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("(no Origin)") + " / " +
                 c.secFetchSite.value_or("(no Sec-Fetch-Site)"));
    TestRequest change = session.sign(postForm("/setdata.cgi", "brlevel:41"));
    TestRequest logIn = postForm("/password.cgi", "psw:quark");
    for (TestRequest* request : {&change, &logIn}) {
      request->origin = c.origin;
      request->secFetchSite = c.secFetchSite;
    }
    const Reply changed = handle(change);
    const Reply loggedIn = handle(logIn);
    EXPECT_EQ(changed.status, c.taken ? 200u : 403u) << changed.body;
    EXPECT_EQ(loggedIn.status, c.taken ? 200u : 403u) << loggedIn.body;
    EXPECT_EQ(setsCookie(loggedIn), c.taken);
    EXPECT_EQ(state.TakeWriteRequest().has_value(), c.taken);
    EXPECT_EQ(fromOwnPage(c.origin, c.secFetchSite, "localhost"), c.taken);
  }
}

TEST_F(WriteGuardTest, ChangesNeedTheTokenOfTheirOwnSession) {
  const LoggedIn session = login();
  const LoggedIn other = login();
  const std::string upper = [&] {
    std::string text = session.token;
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }();
  const struct {
    const char* what;
    std::string cookie;
    std::string token;
  } refusals[] = {
      {"cookie without token", session.cookie, ""},
      {"the other session's token", session.cookie, other.token},
      {"the token with the other session's cookie", other.cookie, session.token},
      {"the token without a cookie", "", session.token},
      {"the cookie's own value as token", session.cookie, session.cookie.substr(12)},
      {"a token cut short", session.cookie, session.token.substr(0, 63)},
      {"a token in upper case", session.cookie, upper},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    TestRequest request = postForm("/setdata.cgi", "brlevel:41");
    request.cookie = c.cookie;
    request.zolToken = c.token;
    const Reply reply = handle(request);
    EXPECT_EQ(reply.status, 403u);
    EXPECT_FALSE(reply.body.empty());
  }
  expectNoWrite();
  // Each session's own pair is taken.
  EXPECT_EQ(handle(session.sign(postForm("/setdata.cgi", "brlevel:41"))).status, 200u);
  EXPECT_EQ(handle(other.sign(postForm("/setdata.cgi", "brlevel:42"))).status, 200u);
  EXPECT_EQ(state.TakeWriteRequest()->value, 41);
  EXPECT_EQ(state.TakeWriteRequest()->value, 42);
}

TEST_F(WriteGuardTest, AnEndedSessionTakesNoTokenEither) {
  const LoggedIn session = login();
  now += SessionStore::kIdleLimit;
  EXPECT_EQ(handle(session.sign(postForm("/setdata.cgi", "brlevel:41"))).status, 403u);
  EXPECT_FALSE(sessions.allowsWrite(session.cookie.substr(12), session.token, now));
  expectNoWrite();
}

TEST_F(WriteGuardTest, WithRequireHttpsPasswordsAndChangesTakeHttpsFromOtherMachines) {
  context.requireHttps = true;
  context.httpsPort = 8443;
  const auto from = [](TestRequest request, const char* peer, bool secure) {
    request.peer = peer;
    request.secure = secure;
    request.host = "192.168.1.5:8080";
    request.origin = "http://192.168.1.5:8080";
    return request;
  };
  const struct {
    const char* peer;
    bool secure;
    bool taken;
  } cases[] = {
      {"192.168.1.20", false, false}, {"fe80::1", false, false}, {"192.168.1.20", true, true},
      {"127.0.0.1", false, true},  // this machine's own traffic never leaves it
      {"::1", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + (c.secure ? " over HTTPS" : " over HTTP"));
    now += LoginGuard::kLongestWait;
    const Reply loggedIn = handle(from(postForm("/password.cgi", "psw:quark"), c.peer, c.secure));
    EXPECT_EQ(setsCookie(loggedIn), c.taken) << loggedIn.body;
    // A session opened where it may be is refused where it may not.
    LoggedIn session = login();
    if (c.secure)
      session = loggedInBy(handle(from(postForm("/password.cgi", "psw:quark"), "127.0.0.1", true)));
    for (const TestRequest& change :
         {session.sign(postForm("/setdata.cgi", "brlevel:41")),
          session.sign(
              postForm("/setpassword.cgi", "oldpsw:quark&newpsw:abcdefgh&again:abcdefgh"))}) {
      const Reply reply = handle(from(change, c.peer, c.secure));
      if (c.taken) {
        EXPECT_NE(reply.status, 403u) << change.target << ": " << reply.body;
      } else {
        EXPECT_EQ(reply.status, 403u) << change.target;
        EXPECT_NE(reply.body.find(" https://192.168.1.5:8443/"), std::string::npos) << reply.body;
      }
    }
    // Reads are not held to it.
    EXPECT_EQ(handle(from(get("/get_temp_hum.cgi"), c.peer, c.secure)).status, 200u);
    EXPECT_EQ(handle(from(session.sign(get("/display_sets.cgi")), c.peer, c.secure)).status, 200u);
  }
  EXPECT_EQ(state.TakeWriteRequest()->value, 41);  // the first case taken

  // The HTTPS address leaves the default port out, as a browser shows it.
  context.httpsPort = 443;
  TestRequest plain = from(postForm("/password.cgi", "psw:quark"), "10.0.0.9", false);
  EXPECT_NE(handle(plain).body.find("use https://192.168.1.5/"), std::string::npos);
}

}  // namespace
}  // namespace zol::test
