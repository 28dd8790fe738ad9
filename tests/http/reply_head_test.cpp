// The reply head built as text must be byte for byte what Beast writes for the
// same reply, which the file and chunked replies still go through.
#include <gtest/gtest.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>
#include <string>

#include "http/reply_message.h"

namespace zol::test {
namespace {

std::string beastHead(const Reply& reply) {
  boost::beast::http::response<boost::beast::http::empty_body> message;
  setCommonHeaders(message.base(), reply);
  std::ostringstream out;
  out << message.base();
  return out.str();
}

TEST(ReplyHeadTest, SameBytesAsBeastWrites) {
  Reply plain = textReply(200, kLatin1Html, std::string(16'000, 'x'));
  Reply untyped;
  Reply withExtras = textReply(429, kLatin1Text, "wait");
  withExtras.extraHeaders = {
      {"Retry-After", "8"}, {"Set-Cookie", "a=1; HttpOnly"}, {"Set-Cookie", "b=2"}};
  Reply head = textReply(400, kLatin1Html, "400 Bad Request");
  head.omitBody = true;  // announces the length all the same
  for (const Reply* reply : {&plain, &untyped, &withExtras, &head}) {
    EXPECT_EQ(replyHead(*reply), beastHead(*reply));
  }
  EXPECT_EQ(replyHead(withExtras),
            "HTTP/1.1 429 Too Many Requests\r\nServer: WebServerVorn\r\nConnection: close\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
            "Retry-After: 8\r\nSet-Cookie: a=1; HttpOnly\r\nSet-Cookie: b=2\r\n"
            "Content-Length: 4\r\n\r\n");
}

}  // namespace
}  // namespace zol::test
