// Routing: which requests reach the endpoints, the files or the fixed replies,
// and the parameter text each endpoint is given.
#include <gtest/gtest.h>

#include "base/percent_decode.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

// The live reply for a record that holds no readings, which is what the fixture's state holds
// here; the key order, stateRe2 before stateRe1, is part of the expected bytes.
constexpr const char* kLiveEmpty =
    R"({"temperature":0,"humidity":0,"stateRe2":"","stateRe1":"","tunit":0})";

// Puts three files in the web folder: the page served for "/", a file with ".cgi" inside its name
// that must still get a 404, and one ending in upper-case ".CGI" that is served as a plain file.
class RoutingTest : public WebTest {
 protected:
  void SetUp() override {
    web.write("index.html", "<p>start</p>");
    web.write("x.cgi.css", "a file that the router never sends");
    web.write("Get_Temp_Hum.CGI", "a file named like an endpoint");
  }
};

// One request and the reply it must get; a null contentType is compared as an empty string,
// meaning the header is absent.
struct RouteCase {
  const char* method;
  std::string target;
  unsigned status;
  const char* contentType;  // nullptr: no Content-Type header
  std::string body;
};

TEST_F(RoutingTest, RoutesByMethodAndDocument) {
  // 225 bytes in all: the document is cut to 199 bytes, leaving "/" and 198 'a', so no ".cgi"
  // suffix remains and the 404 comes from the file lookup, in utf-8.
  const std::string longName = "/" + std::string(220, 'a') + ".cgi";  // ".cgi" beyond byte 199
  // In these cases methods match in any letter case, and a document holding ".cgi" is never served
  // from the folder: it reaches an endpoint or gets an ISO-8859-1 404, while other 404s are utf-8.
  // Only GET and POST reach endpoints; other methods, and POST on a file, get an empty 200 with no
  // Content-Type.
  const RouteCase cases[] = {
      {"GET", "/get_temp_hum.cgi?x=1", 200, "text/html; charset=ISO-8859-1", kLiveEmpty},
      {"POST", "/get_temp_hum.cgi", 200, "text/html; charset=ISO-8859-1", kLiveEmpty},
      {"get", "/get_temp_hum.cgi", 200, "text/html; charset=ISO-8859-1", kLiveEmpty},
      {"gEt", "/get_temp_hum.cgi", 200, "text/html; charset=ISO-8859-1", kLiveEmpty},
      {"PoSt", "/get_temp_hum.cgi", 200, "text/html; charset=ISO-8859-1", kLiveEmpty},
      // The document is decoded before routing, and ends at a zero byte.
      {"GET", "/get%5Ftemp_hum.cgi", 200, "text/html; charset=ISO-8859-1", kLiveEmpty},
      {"GET", "/get_temp_hum.cgi%00.png", 200, "text/html; charset=ISO-8859-1", kLiveEmpty},
      {"GET", "http://localhost/get_temp_hum.cgi", 200, "text/html; charset=ISO-8859-1",
       kLiveEmpty},
      // The ".cgi" test is case-sensitive: this one is a file.
      {"GET", "/Get_Temp_Hum.CGI", 200, "text/html; charset=ISO-8859-1",
       "a file named like an endpoint"},
      {"GET", "/x.cgi.css", 404, "text/html; charset=ISO-8859-1", "404 Not Found"},
      {"GET", "/password.cgi/", 404, "text/html; charset=ISO-8859-1", "404 Not Found"},
      {"POST", "/nothing.cgi", 404, "text/html; charset=ISO-8859-1", "404 Not Found"},
      {"GET", longName, 404, "text/html; charset=utf-8", "404 Not Found"},  // looked up as a file
      {"GET", "/", 200, "text/html; charset=utf-8", "<p>start</p>"},
      {"get", "/index.html", 200, "text/html; charset=utf-8", "<p>start</p>"},
      {"POST", "/index.html", 200, nullptr, ""},
      {"pOsT", "/index.html", 200, nullptr, ""},
      {"GeT", "/setdata.cgi?brlevel:1", 405, "text/plain; charset=ISO-8859-1",
       "Use POST for this request"},
      {"PUT", "/get_temp_hum.cgi", 200, nullptr, ""},
      {"DELETE", "/index.html", 200, nullptr, ""},
      {"OPTIONS", "*", 200, nullptr, ""},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    TestRequest request{c.method, c.target};
    Reply reply = handle(request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.contentType, c.contentType ? c.contentType : "");
    EXPECT_EQ(bodyOf(reply), c.body);
    // None of these methods is HEAD, so every reply carries its body.
    EXPECT_FALSE(reply.omitBody);
  }
}

// HEAD in any letter case, on a file or an endpoint, is refused with 400; the reply states a
// 15-byte Content-Length for the body it leaves out.
TEST_F(RoutingTest, HeadIsABadRequestWithoutBody) {
  for (const char* method : {"HEAD", "HEaD", "head"}) {
    for (const char* target : {"/index.html", "/get_temp_hum.cgi", "/setdata.cgi"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      Reply reply = handle(TestRequest{method, target});
      EXPECT_EQ(reply.status, 400u);
      EXPECT_EQ(reply.contentType, "text/html; charset=ISO-8859-1");
      EXPECT_EQ(reply.contentLength(), 15u);
      EXPECT_TRUE(reply.omitBody);
    }
  }
}

// documentOf percent-decodes the path, drops the query, stops at a decoded zero byte and keeps at
// most 199 bytes ("/" and 300 'x' leave "/" and 198 'x'); an absolute target with a scheme and
// host but no path gives "/".
TEST(DocumentTest, DecodedCutAndEnded) {
  const struct {
    std::string target;
    std::string document;
  } cases[] = {
      {"/a%20b.html?x=%41", "/a b.html"},
      {"/%2e%2E/x", "/../x"},
      {"/100%", "/100%"},    // a lone "%" stays
      {"/%zz%4", "/%zz%4"},  // so does one without two hex digits
      {"/a+b", "/a+b"},      // "+" is no space in a path
      {"/a%00b", "/a"},
      {"/" + std::string(300, 'x'), "/" + std::string(198, 'x')},
      {"HTTP://host:81", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(documentOf(c.target), c.document) << c.target;
  }
  // Hex digits are taken in either case, and the decoded bytes are returned as they are, with no
  // check that they form UTF-8.
  EXPECT_EQ(percentDecode("%C3%a9%FF"), "\xC3\xA9\xFF");
}

// GET gives the raw query, with a form body put first and joined by "&" when the Content-Type says
// form; POST gives only a form body and ignores the query. The form type matches in any case and
// with parameters after ";", and a body is cut at 199 bytes and at a zero byte.
TEST(ParameterTextTest, FormedAsTheEndpointsExpect) {
  const std::string longBody(250, 'b');
  const struct {
    const char* method;
    const char* target;
    const char* contentType;
    std::string body;
    std::string expected;
  } cases[] = {
      {"GET", "/e.cgi?x=1", "", "", "x=1"},
      {"GET", "/e.cgi?x=%3A1", "", "", "x=%3A1"},  // raw: not decoded
      {"GET", "/e.cgi?q=1", "application/x-www-form-urlencoded", "b=2", "b=2&q=1"},
      {"GET", "/e.cgi", "application/x-www-form-urlencoded", "b=2", "b=2"},
      {"GET", "/e.cgi?q=1", "text/plain", "b=2", "q=1"},
      {"POST", "/e.cgi?q=1", "application/x-www-form-urlencoded", "b=2", "b=2"},
      {"POST", "/e.cgi", "Application/X-WWW-Form-URLEncoded ; charset=UTF-8", "b=2", "b=2"},
      {"POST", "/e.cgi?q=1", "text/plain", "b=2", ""},
      {"POST", "/e.cgi", "", "b=2", ""},
      {"POST", "/e.cgi", "application/x-www-form-urlencoded", longBody, std::string(199, 'b')},
      {"POST", "/e.cgi", "application/x-www-form-urlencoded", std::string("a\0b", 3), "a"},
  };
  for (const auto& c : cases) {
    TestRequest request{c.method, c.target};
    request.contentType = c.contentType;
    request.body = c.body;
    EXPECT_EQ(parameterTextOf(c.method, request.view()), c.expected) << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace zol::test
