// "/password.cgi", the sessions it opens, and the Host and Origin checks that
// keep other sites away from the device.
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

#include "auth/request_guard.h"
#include "web/password_endpoint.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

// regex_match must cover the whole body, so the token must be exactly 64 lowercase hex digits and
// nothing may follow it.
constexpr const char* kYes = R"(\{"pswAnswer":"yes","token":"[0-9a-f]{64}"\})";
constexpr const char* kNo = R"(\{"pswAnswer":"no"\})";

class PasswordTest : public WebTest {};

// The candidate is the text after the first "psw:" up to '&', and is not percent-decoded. With 190
// filler bytes, prefix and password end at byte 199 (190 + 9). With 196 they run past it and the
// answer is no.
TEST_F(PasswordTest, AnswersYesOnlyForTheStoredPassword) {
  const struct {
    TestRequest request;
    const char* answer;
  } cases[] = {
      {postForm("/password.cgi", "psw:quark"), kYes},
      {postForm("/password.cgi", "user=x&psw:quark&remember=1"), kYes},
      {postForm("/password.cgi", "xpsw:quark"), kYes},
      {postForm("/password.cgi", "psw:quarkx"), kNo},  // the whole candidate must match
      {postForm("/password.cgi", "psw:quar"), kNo},
      {postForm("/password.cgi", "PSW:quark"), kNo},
      {postForm("/password.cgi", "psw%3Aquark"), kNo},
      {postForm("/password.cgi", ""), kNo},
      {postForm("/password.cgi", std::string(196, 'x') + "psw:quark"), kNo},   // beyond byte 199
      {postForm("/password.cgi", std::string(190, 'x') + "psw:quark"), kYes},  // ends at byte 199
      {[] {
         // A body that is not a form is not read for a password.
         TestRequest r = postForm("/password.cgi", "psw:quark");
         r.contentType = "text/plain";
         return r;
       }(),
       kNo},
      {postForm("/password.cgi?psw:quark", "a=b"), kNo},  // a POST's query is not looked at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.target + " body " +
                 c.request.body.substr(0, 40));
    // Without this, an earlier wrong case's wait would turn away the following case.
    now += LoginGuard::kLongestWait;  // past the wait a wrong password before brings
    Reply reply = handle(c.request);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.contentType, "text/html; charset=ISO-8859-1");
    EXPECT_TRUE(std::regex_match(reply.body, std::regex(c.answer))) << reply.body;
    // When a cookie is set it must be the first extra header, and only a yes may set one.
    const bool cookieSet =
        !reply.extraHeaders.empty() && reply.extraHeaders[0].first == "Set-Cookie";
    EXPECT_EQ(cookieSet, std::string(c.answer) == kYes);
  }
}

TEST_F(PasswordTest, YesOpensAnHttpOnlyStrictSession) {
  Reply reply = handle(postForm("/password.cgi", "psw:quark"));
  const std::string cookie = headerOf(reply, "Set-Cookie");
  // "zol_session=" is 12 characters, so the cookie value runs from index 12 to the first ';'.
  const std::string token = cookie.substr(12, cookie.find(';') - 12);
  // The write token in the body is a secret of its own, not the cookie's.
  EXPECT_EQ(reply.body.find(token), std::string::npos);
  EXPECT_EQ(cookie.substr(0, 12), "zol_session=");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_NE(cookie.find("; Path=/"), std::string::npos);
  // Each login gets its own token.
  const LoggedIn other = login();
  // A second login must get a cookie different from the first.
  EXPECT_NE(other.cookie, "zol_session=" + token);
  EXPECT_EQ(reply.body.find(other.token), std::string::npos);
}

TEST(PasswordCandidateTest, TextAfterFirstPrefixUpToAmpersand) {
  bool found = false;
  // Colons inside the candidate are kept, it stops at the first '&', and a later "psw:" is
  // ignored.
  EXPECT_EQ(passwordCandidate("a&psw:p:w&psw:other", found), "p:w");
  EXPECT_TRUE(found);
  // found tells an empty password apart from no prefix at all.
  EXPECT_EQ(passwordCandidate("psw:", found), "");
  EXPECT_TRUE(found);
  EXPECT_EQ(passwordCandidate("pw:x", found), "");
  EXPECT_FALSE(found);
}

TEST(PasswordHashTest, SaltedAndVerified) {
  const std::string hash = hashPassword("s3cret");
  EXPECT_EQ(hash.find("s3cret"), std::string::npos);
  // Two hashes of the same password differ, so each carries its own salt.
  EXPECT_NE(hash, hashPassword("s3cret"));  // salted
  EXPECT_TRUE(verifyPassword(hash, "s3cret"));
  EXPECT_FALSE(verifyPassword(hash, "s3cre"));
  // An empty, malformed or overlong stored hash verifies nothing rather than failing open.
  EXPECT_FALSE(verifyPassword("", "s3cret"));
  EXPECT_FALSE(verifyPassword("$argon2id$v=19$garbage", "s3cret"));
  EXPECT_FALSE(verifyPassword(std::string(500, '$'), "s3cret"));
  EXPECT_TRUE(isPasswordHash(hash));
  for (const std::string& bad :
       std::vector<std::string>{"", "quark", "$argon2id$v=19$garbage", std::string(500, '$')}) {
    EXPECT_FALSE(isPasswordHash(bad)) << bad;
  }
  // An empty password is a password like any other.
  EXPECT_TRUE(verifyPassword(hashPassword(""), ""));
}

TEST(PasswordHashTest, OwaspLimitsAndOlderHashesStillVerify) {
  // argon2id, 19 MiB, 2 passes: less memory per check than the interactive 64 MiB.
  EXPECT_NE(hashPassword("s3cret").find("$argon2id$v=19$m=19456,t=2,p=1$"), std::string::npos);
  // A hash stored by an earlier version, with libsodium's interactive limits.
  char older[crypto_pwhash_STRBYTES];
  // The libsodium string format records its own limits, so a hash made with the interactive limits
  // is expected to verify under today's check.
  ASSERT_EQ(crypto_pwhash_str(older, "s3cret", 6, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  EXPECT_TRUE(isPasswordHash(older));
  EXPECT_TRUE(verifyPassword(older, "s3cret"));
  EXPECT_FALSE(verifyPassword(older, "s3cret2"));
}

TEST(PasswordProblemTest, EightTo195BytesWithoutAmpersandOrControlCharacters) {
  const struct {
    std::string password;
    const char* problem;  // a word of the message; nullptr: accepted
  } cases[] = {
      {"12345678", nullptr},
      {std::string(kMaxPasswordBytes, 'x'), nullptr},
      {"p:w%20+ \xc3\xa9", nullptr},
      {"%00%0a%7F-typed", nullptr},  // as typed: no control character
      {"", "at least 8"},
      {"1234567", "at least 8"},
      {"quark", "at least 8"},  // the default is no password to set
      {std::string(kMaxPasswordBytes + 1, 'x'), "195 bytes"},
      {"abcd&efgh", "'&'"},
      {std::string("abcd\0efgh", 9), "control"},
      {"abcd\tefgh", "control"},
      {"abcdefgh\n", "control"},
      {"abcd\x7f"
       "efgh",
       "control"},
  };
  // An empty problem means accepted. Otherwise the message must contain the listed word.
  for (const auto& c : cases) {
    const std::string problem = passwordProblem(c.password);
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, "") << c.password;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.password << ": " << problem;
    }
  }
  // The longest password allowed still fits the login's parameter text whole.
  EXPECT_EQ(std::string("psw:").size() + kMaxPasswordBytes, kMaxParameterBytes);
}

class SessionTest : public WebTest {
 protected:
  // A signed change that answers 200 shows the session is still live, and 403 shows it is not.
  unsigned setData(const LoggedIn& session) {
    return handle(session.sign(postForm("/setdata.cgi", "brlevel:1"))).status;
  }
};

TEST_F(SessionTest, ExpiresAfterThirtyMinutesIdle) {
  const LoggedIn session = login();
  now += std::chrono::minutes(29);
  EXPECT_EQ(setData(session), 200u);
  // 58 minutes after login are still within the limit, because the idle time counts from the last
  // use.
  now += std::chrono::minutes(29);  // the use above started the idle time again
  EXPECT_EQ(setData(session), 200u);
  now += std::chrono::minutes(30);
  EXPECT_EQ(setData(session), 403u);
  EXPECT_EQ(setData(login()), 200u);
}

TEST_F(SessionTest, WhenFullTheLiveSessionsStayAndTheLoginIsRefused) {
  std::vector<std::string> tokens;
  // The store is filled directly, one second apart, so the sessions age in creation order.
  for (size_t i = 0; i < SessionStore::kMaxSessions; ++i) {
    tokens.push_back(sessions.create(now).id);
    now += std::chrono::seconds(1);
  }
  // When full, create gives an empty id, and the login answers 503 without a cookie instead of
  // pushing out a live session.
  EXPECT_EQ(sessions.create(now).id, "");
  Reply refused = handle(postForm("/password.cgi", "psw:quark"));
  EXPECT_EQ(refused.status, 503u);
  EXPECT_NE(refused.body.find("Too many sessions"), std::string::npos) << refused.body;
  EXPECT_EQ(cookieOf(refused), "");
  for (const std::string& token : tokens) EXPECT_TRUE(sessions.touch(token, now));

  // Once one has been idle for 30 minutes, its place is free again.
  now += std::chrono::minutes(29);
  // Every session but the first is used at 29 minutes. One minute later only the first has been
  // idle for 30 minutes.
  for (size_t i = 1; i < tokens.size(); ++i) ASSERT_TRUE(sessions.touch(tokens[i], now));
  now += std::chrono::minutes(1);
  EXPECT_EQ(setData(login()), 200u);
  EXPECT_FALSE(sessions.touch(tokens[0], now));
  // The expired session's place went to the new login, so the count stays at the maximum.
  EXPECT_EQ(sessions.size(), SessionStore::kMaxSessions);
}

TEST_F(SessionTest, OtherSitesAreTurnedAway) {
  TestRequest crossSite = login().sign(postForm("/setdata.cgi", "brlevel:1"));
  crossSite.origin = "http://evil.example";
  EXPECT_EQ(handle(crossSite).status, 403u);
  TestRequest crossSiteLogin = postForm("/password.cgi", "psw:quark");
  crossSiteLogin.origin = "http://evil.example";
  Reply refused = handle(crossSiteLogin);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(cookieOf(refused), "");
  // The refused change queued no write on the device.
  EXPECT_FALSE(state.TakeWriteRequest());

  // A page of our own site names us as its origin.
  crossSite.origin = "http://localhost";
  EXPECT_EQ(handle(crossSite).status, 200u);

  // Reads stay open to any origin; a foreign Host is refused on every route.
  TestRequest read = get("/get_temp_hum.cgi");
  read.origin = "http://evil.example";
  EXPECT_EQ(handle(read).status, 200u);
  // A foreign Host, or no Host at all, is refused whatever the method.
  for (const char* method : {"GET", "POST", "HEAD", "PUT"}) {
    TestRequest rebound{method, "/get_temp_hum.cgi"};
    rebound.host = "attacker.example";
    EXPECT_EQ(handle(rebound).status, 403u) << method;
    rebound.host.reset();
    EXPECT_EQ(handle(rebound).status, 403u) << method;
  }
  TestRequest byName = get("/get_temp_hum.cgi");
  // A bare machine name with a port is accepted as a Host of the device.
  byName.host = "ZolPC:8080";
  EXPECT_EQ(handle(byName).status, 200u);
}

TEST_F(SessionTest, OneAddressHoldsAtMostEightSessionsItsOldestEndingFirst) {
  std::vector<std::string> first;
  for (size_t i = 0; i < SessionStore::kMaxPerAddress; ++i) {
    first.push_back(sessions.create(now, "10.0.0.1").id);
    now += std::chrono::seconds(1);
  }
  const std::string neighbour = sessions.create(now, "10.0.0.2").id;
  TestRequest again = postForm("/password.cgi", "psw:quark");
  again.peer = "10.0.0.1";
  const LoggedIn newest = loggedInBy(handle(again));
  EXPECT_EQ(setData(newest), 200u);
  EXPECT_FALSE(sessions.touch(first[0], now));
  for (size_t i = 1; i < first.size(); ++i) EXPECT_TRUE(sessions.touch(first[i], now)) << i;
  EXPECT_TRUE(sessions.touch(neighbour, now));

  // However often one address logs in, another still can.
  for (size_t i = 0; i < SessionStore::kMaxSessions; ++i) sessions.create(now, "10.0.0.3");
  TestRequest other = postForm("/password.cgi", "psw:quark");
  other.peer = "10.0.0.4";
  EXPECT_EQ(setData(loggedInBy(handle(other))), 200u);
  EXPECT_TRUE(sessions.touch(neighbour, now));
}

TEST_F(SessionTest, TheCookieIsNamedForThePortOrForHttps) {
  context.httpPort = 8080;
  const struct {
    bool secure;
    const char* name;
    const char* attributes;
  } schemes[] = {
      {false, "zol_session_8080", "; HttpOnly; SameSite=Strict; Path=/"},
      {true, "__Host-zol_session", "; HttpOnly; SameSite=Strict; Path=/; Secure"},
  };
  for (const auto& scheme : schemes) {
    SCOPED_TRACE(scheme.name);
    TestRequest logIn = postForm("/password.cgi", "psw:quark");
    logIn.secure = scheme.secure;
    const Reply reply = handle(logIn);
    const std::string setCookie = headerOf(reply, "Set-Cookie");
    const std::string prefix = std::string(scheme.name) + "=";
    ASSERT_EQ(setCookie.rfind(prefix, 0), 0u) << setCookie;
    // The 64-character id is followed directly by the attributes, with nothing between them.
    const std::string id = setCookie.substr(prefix.size(), 64);
    EXPECT_EQ(setCookie.substr(prefix.size() + 64), scheme.attributes);
    const LoggedIn session = loggedInBy(reply);

    // Each scheme reads its own name only: another port's cookie, or the
    // other scheme's, is someone else's.
    for (const char* name :
         {"zol_session_8080", "__Host-zol_session", "zol_session", "zol_session_8081"}) {
      for (const bool secure : {false, true}) {
        TestRequest change = session.sign(postForm("/setdata.cgi", "brlevel:1"));
        change.cookie = std::string(name) + "=" + id;
        change.secure = secure;
        // What decides is the scheme of the request, not the one that set the cookie: plain
        // requests read only zol_session_8080, and secure ones only __Host-zol_session.
        const bool taken = name == std::string(secure ? "__Host-zol_session" : "zol_session_8080");
        EXPECT_EQ(handle(change).status, taken ? 200u : 403u) << name << " secure " << secure;
      }
    }
  }
}

}  // namespace
}  // namespace zol::test
