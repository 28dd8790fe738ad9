// The bridge from Beast's parsed request to whatever handler the transport is
// given: what the handler sees, and the replies the bridge makes itself.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "http/beast_request.h"
#include "tests/http/parsed_request.h"

namespace zol::test {
namespace {

// What a handler saw, copied out of the request view while it was valid.
struct Seen {
  std::string method, target, body, peer, token, cookie, contentType;
  std::optional<std::string> host, origin, secFetchSite;
  bool secure = false;
};

TEST(AnswerRequestTest, TheHandlerSeesTheRequestAsSent) {
  std::optional<Seen> seen;
  const RequestHandler record = [&](const RequestView& view) {
    seen.emplace();
    seen->method = view.method;
    seen->target = view.target;
    seen->body = view.body;
    seen->peer = view.peer;
    seen->token = view.zolToken;
    seen->cookie = view.cookie;
    seen->contentType = view.contentType;
    if (view.host) seen->host = *view.host;
    if (view.origin) seen->origin = *view.origin;
    if (view.secFetchSite) seen->secFetchSite = *view.secFetchSite;
    seen->secure = view.secure;
    return textReply(201, kLatin1Text, "made");
  };
  const Reply reply = answerRequest(
      parsedRequest(
          "PoSt /a.cgi?x=1 HTTP/1.1\r\nHost: zolpc:8080\r\nOrigin: http://zolpc:8080\r\n"
          "sec-fetch-site: same-origin\r\nx-zol-token: t0k\r\nCookie: a=1; b=2\r\n"
          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 5\r\n\r\nb:1&c"),
      record, "10.0.0.7", true);
  EXPECT_EQ(reply.status, 201u);
  EXPECT_EQ(reply.body, "made");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "PoSt");  // the handler upper-cases it
  EXPECT_EQ(seen->target, "/a.cgi?x=1");
  EXPECT_EQ(seen->host, "zolpc:8080");
  EXPECT_EQ(seen->origin, "http://zolpc:8080");
  EXPECT_EQ(seen->secFetchSite, "same-origin");
  EXPECT_EQ(seen->token, "t0k");
  EXPECT_EQ(seen->cookie, "a=1; b=2");
  EXPECT_EQ(seen->contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen->body, "b:1&c");
  EXPECT_EQ(seen->peer, "10.0.0.7");
  EXPECT_TRUE(seen->secure);

  // Headers that were not sent are absent, not empty.
  seen.reset();
  answerRequest(parsedRequest("GET / HTTP/1.0\r\n\r\n"), record);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->host);
  EXPECT_FALSE(seen->origin);
  EXPECT_FALSE(seen->secFetchSite);
  EXPECT_EQ(seen->peer, "");
  EXPECT_FALSE(seen->secure);
}

TEST(AnswerRequestTest, RepliesTheBridgeMakesItself) {
  int calls = 0;
  const RequestHandler ok = [&](const RequestView&) {
    ++calls;
    return textReply(200, kLatin1Text, "body");
  };
  // Two Host or Origin headers never reach the handler.
  for (const char* twice :
       {"Host: a\r\nHost: b\r\n", "Host: a\r\nOrigin: http://a\r\nOrigin: x\r\n"}) {
    const Reply reply =
        answerRequest(parsedRequest(std::string("GET / HTTP/1.1\r\n") + twice + "\r\n"), ok);
    EXPECT_EQ(reply.status, 400u) << twice;
  }
  EXPECT_EQ(calls, 0);

  // HEAD in any letter case: the handler's reply, announced but not sent.
  const Reply head = answerRequest(parsedRequest("hEaD / HTTP/1.1\r\nHost: a\r\n\r\n"), ok);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(head.body, "body");
  EXPECT_TRUE(head.omitBody);

  const RequestHandler throws = [](const RequestView&) -> Reply {
    throw std::runtime_error("disk gone");
  };
  const Reply failed = answerRequest(parsedRequest("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), throws);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "disk gone");
  EXPECT_FALSE(failed.omitBody);
}

}  // namespace
}  // namespace zol::test
