// The login guard at the site's login: a try during the wait, the default
// password kept to this machine, and the password change from the site.
#include "auth/login_guard.h"

#include <gtest/gtest.h>

#include "web/password_change_endpoint.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

using std::chrono::seconds;

// A yes opens a session and hands over its write token.
bool isYes(const Reply& reply) {
  return reply.body.rfind(R"({"pswAnswer":"yes","token":")", 0) == 0;
}
constexpr const char* kNo = R"({"pswAnswer":"no"})";

class LoginGuardTest : public WebTest {
 protected:
  LoginGuardTest() {
    context.loginGuard =
        std::make_shared<LoginGuard>([this](const std::string& hash, const std::string& candidate) {
          ++checks;
          return verifyPassword(hash, candidate);
        });
  }
  Reply loginFrom(const std::string& peer, const std::string& password) {
    TestRequest request = postForm("/password.cgi", "psw:" + password);
    request.peer = peer;
    return handle(request);
  }
  int checks = 0;
};

TEST_F(LoginGuardTest, ATryDuringTheWaitIs429AndCostsNoCheck) {
  EXPECT_EQ(loginFrom("10.0.0.1", "wrong").body, kNo);
  EXPECT_EQ(checks, 1);
  Reply early = loginFrom("10.0.0.1", "quark");
  EXPECT_EQ(early.status, 429u);
  EXPECT_EQ(headerOf(early, "Retry-After"), "1");
  EXPECT_EQ(cookieOf(early), "");
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(isYes(loginFrom("10.0.0.2", "quark")));  // another address is not held up

  now += seconds(1);
  EXPECT_EQ(loginFrom("10.0.0.1", "wrong").body, kNo);
  now += seconds(1);
  EXPECT_EQ(loginFrom("10.0.0.1", "quark").status, 429u);  // the second wait is 2 s
  now += seconds(1);
  EXPECT_TRUE(isYes(loginFrom("10.0.0.1", "quark")));
  EXPECT_EQ(loginFrom("10.0.0.1", "wrong").body, kNo);  // after a yes the waits start at 1 s
  EXPECT_EQ(loginFrom("10.0.0.1", "quark").status, 429u);
  EXPECT_EQ(checks, 5);
}

TEST_F(LoginGuardTest, DefaultPasswordOnlyFromThisMachineWhileNoneIsStored) {
  context.password = SitePassword{};
  for (const char* peer : {"192.168.1.20", "fe80::1", ""}) {
    Reply refused = loginFrom(peer, "quark");
    EXPECT_EQ(refused.status, 403u) << peer;
    EXPECT_NE(refused.body.find("--set-password"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("Change password"), std::string::npos) << refused.body;
    EXPECT_EQ(cookieOf(refused), "");
  }
  for (const char* peer : {"127.0.0.1", "::1"}) {
    EXPECT_TRUE(isYes(loginFrom(peer, "quark"))) << peer;
  }
  EXPECT_EQ(loginFrom("127.0.0.1", "quarkx").body, kNo);
  EXPECT_EQ(checks, 0);  // the default is no secret: it costs no hash
  EXPECT_EQ(handle(get("/password_state.cgi")).body, R"({"defaultPassword":true})");

  // A stored password is accepted from anywhere.
  context.password = SitePassword{quarkHash()};
  EXPECT_TRUE(isYes(loginFrom("192.168.1.20", "quark")));
  EXPECT_EQ(handle(get("/password_state.cgi")).body, R"({"defaultPassword":false})");
}

class PasswordChangeTest : public LoginGuardTest {
 protected:
  PasswordChangeTest() {
    context.password = SitePassword{};
    context.passwordFile = &file;
  }
  // `body` after the current password's field, as the site sends them.
  Reply change(const LoggedIn& session, const std::string& body,
               const std::string& current = "quark") {
    return handle(session.sign(postForm("/setpassword.cgi", "oldpsw:" + current + "&" + body)));
  }
  unsigned setData(const LoggedIn& session) {
    return handle(session.sign(postForm("/setdata.cgi", "brlevel:1"))).status;
  }
  MemoryPasswordFile file;
};

TEST_F(PasswordChangeTest, StoresTheHashEndsOtherSessionsAndKeepsTheChangerIn) {
  const LoggedIn changer = login();
  const LoggedIn other = login();
  Reply reply = change(changer, "newpsw:n3w p:w%&again:n3w p:w%");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.body.rfind(R"({"passwordChanged":true,"token":")", 0), 0u) << reply.body;
  EXPECT_TRUE(verifyPassword(file.hash, "n3w p:w%"));
  EXPECT_EQ(handle(get("/password_state.cgi")).body, R"({"defaultPassword":false})");

  const LoggedIn renewed = loggedInBy(reply);
  ASSERT_NE(renewed.cookie, "");
  EXPECT_NE(renewed.token, changer.token);
  EXPECT_EQ(setData(renewed), 200u);
  EXPECT_EQ(setData(changer), 403u);
  EXPECT_EQ(setData(other), 403u);
  EXPECT_EQ(loginFrom("127.0.0.1", "quark").body, kNo);
  now += seconds(1);
  EXPECT_TRUE(isYes(loginFrom("192.168.1.20", "n3w p:w%")));

  // The longest password allowed logs in whole through the 199-byte parameter text.
  const std::string longest(kMaxPasswordBytes, 'L');
  ASSERT_EQ(change(renewed, "newpsw:" + longest + "&again:" + longest, "n3w p:w%").status, 200u);
  EXPECT_EQ(login(longest).cookie.substr(0, 12), "zol_session=");
}

TEST_F(PasswordChangeTest, RefusesBadRequestsAndKeepsThePassword) {
  const LoggedIn session = login();
  const std::string& cookie = session.cookie;
  const std::string tooLong(kMaxPasswordBytes + 1, 'L');
  const std::string good = "oldpsw:quark&newpsw:abcdefgh&again:abcdefgh";
  const struct {
    const char* why;
    TestRequest request;
    unsigned status;
  } cases[] = {
      {"GET",
       [&] {
         TestRequest r = get("/setpassword.cgi?" + good);
         r.cookie = cookie;
         return r;
       }(),
       405},
      {"no session", postForm("/setpassword.cgi", good), 403},
      {"no token",
       [&] {
         TestRequest r = postForm("/setpassword.cgi", good);
         r.cookie = cookie;
         return r;
       }(),
       403},
      {"other site",
       [&] {
         TestRequest r = postForm("/setpassword.cgi", good);
         r.cookie = cookie;
         r.origin = "http://evil.example";
         return r;
       }(),
       403},
      {"empty", postForm("", "oldpsw:quark&newpsw:&again:"), 400},
      {"short", postForm("", "oldpsw:quark&newpsw:abcdefg&again:abcdefg"), 400},
      {"differ", postForm("", "oldpsw:quark&newpsw:abcdefgh&again:abcdefgi"), 400},
      {"ampersand", postForm("", "oldpsw:quark&newpsw:abcd&efgh&again:abcd&efgh"), 400},
      {"control character",
       postForm("",
                "oldpsw:quark&newpsw:abcd\x7f"
                "efg&again:abcd\x7f"
                "efg"),
       400},
      {"too long", postForm("", "oldpsw:quark&newpsw:" + tooLong + "&again:" + tooLong), 400},
      {"no fields", postForm("", "abc"), 400},
      {"once", postForm("", "oldpsw:quark&newpsw:abcdefgh"), 400},
      {"no current password", postForm("", "newpsw:abcdefgh&again:abcdefgh"), 400},
      {"current password last", postForm("", "newpsw:abcdefgh&again:abcdefgh&oldpsw:quark"), 400},
      {"wrong current password", postForm("", "oldpsw:quarx&newpsw:abcdefgh&again:abcdefgh"), 403},
      {"not a form",
       [&] {
         TestRequest r = postForm("", good);
         r.contentType = "text/plain";
         return r;
       }(),
       400},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.why);
    if (c.request.target.empty()) {  // the plain cases: with a session, to this endpoint
      c.request.target = "/setpassword.cgi";
      c.request = session.sign(c.request);
    }
    now += LoginGuard::kLongestWait;  // past the wait a wrong password brings
    Reply reply = handle(c.request);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_FALSE(reply.body.empty());
    EXPECT_EQ(cookieOf(reply), "");
  }
  EXPECT_EQ(file.hash, "");
  // Each refusal says what to mend.
  EXPECT_NE(change(session, "newpsw:abcd&efgh&again:abcd&efgh").body.find("'&'"),
            std::string::npos);
  EXPECT_NE(change(session, "newpsw:abcdefg&again:abcdefg").body.find("at least 8"),
            std::string::npos);

  // A file that cannot be written: the error is told and nothing changes.
  file.failWrites = true;
  Reply failed = change(session, "newpsw:abcdefgh&again:abcdefgh");
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "Unable to write to test.INI");
  EXPECT_EQ(setData(session), 200u);
  EXPECT_EQ(handle(get("/password_state.cgi")).body, R"({"defaultPassword":true})");

  // Without a settings file the site cannot change the password.
  context.passwordFile = nullptr;
  EXPECT_EQ(change(session, "newpsw:abcdefgh&again:abcdefgh").status, 503u);
}

TEST_F(PasswordChangeTest, TheCurrentPasswordIsCheckedLikeALogin) {
  context.password = SitePassword{quarkHash()};
  const LoggedIn session = login();
  const std::string body = "newpsw:abcdefgh&again:abcdefgh";
  checks = 0;
  Reply wrong = change(session, body, "quarx");
  EXPECT_EQ(wrong.status, 403u);
  EXPECT_NE(wrong.body.find("current password is wrong"), std::string::npos) << wrong.body;
  EXPECT_EQ(checks, 1);
  // The wrong one made this address wait, for a change as for a login: the
  // right one is not even checked before the wait ends.
  Reply early = change(session, body);
  EXPECT_EQ(early.status, 429u);
  EXPECT_EQ(headerOf(early, "Retry-After"), "1");
  EXPECT_EQ(loginFrom("127.0.0.1", "quark").status, 429u);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(file.hash, "");

  now += seconds(1);
  ASSERT_EQ(change(session, body).status, 200u);
  EXPECT_TRUE(verifyPassword(file.hash, "abcdefgh"));
  EXPECT_EQ(checks, 2);
}

TEST_F(PasswordChangeTest, AHashChangedInTheFileEndsEverySession) {
  const LoggedIn session = login();
  ASSERT_EQ(setData(session), 200u);
  file.changed = hashPassword("fr0m-cli");
  EXPECT_EQ(setData(session), 403u);
  EXPECT_EQ(sessions.size(), 0u);
  EXPECT_TRUE(isYes(loginFrom("192.168.1.20", "fr0m-cli")));

  // The same hash again (e.g. the serial parameters were saved) ends nothing.
  const LoggedIn again = login("fr0m-cli");
  file.changed = context.password.storedHash();
  EXPECT_EQ(setData(again), 200u);
}

}  // namespace
}  // namespace zol::test
