// The Host and Origin checks that keep other sites away from the device.
#include "auth/request_guard.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zol::test {
namespace {

TEST(HostTest, OnlyAddressesLocalhostAndTheMachineName) {
  // Accepted forms: IPv4 literals with or without a port, bracketed IPv6 with or without a port,
  // and localhost or the given machine name in any letter case. An empty port after the colon is
  // accepted too.
  for (const char* host :
       {"127.0.0.1", "127.0.0.1:8080", "192.168.1.20", "[::1]", "[::1]:80", "[fe80::1]:8080",
        "localhost", "LocalHost:80", "localhost:", "zolpc", "ZOLPC:8080"}) {
    EXPECT_TRUE(hostAllowed(host, "zolpc")) << host;
  }
  // Refused forms: empty hosts, names that merely begin with an allowed name, unbracketed or
  // broken IPv6, ports that are not numbers or are above 65535, a second colon, an incomplete IPv4
  // address and a bare port.
  for (const char* host : {"", "evil.example", "127.0.0.1.evil.example", "localhost.evil.example",
                           "zolpc.evil.example", "[::1", "[::1]x", "[evil]", "::1", "localhost:abc",
                           "localhost:99999", "localhost:80:80", "1.2.3", ":80", "[::1]:123456"}) {
    EXPECT_FALSE(hostAllowed(host, "zolpc")) << host;
  }
  // An empty machine name must not let an empty Host through.
  EXPECT_FALSE(hostAllowed("", ""));
}

TEST(OriginTest, MatchesSchemeHostAndPort) {
  EXPECT_TRUE(originMatchesHost("http://localhost", "localhost"));
  // Scheme and host are compared regardless of case, and an explicit :80 on an http origin matches
  // a Host that has no port.
  EXPECT_TRUE(originMatchesHost("http://LOCALHOST:80", "localhost"));
  EXPECT_TRUE(originMatchesHost("http://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_TRUE(originMatchesHost("http://[::1]:8080", "[::1]:8080"));
  EXPECT_FALSE(originMatchesHost("http://evil.example", "localhost"));
  EXPECT_FALSE(originMatchesHost("https://localhost", "localhost"));
  EXPECT_FALSE(originMatchesHost("http://localhost:8081", "localhost:8080"));
  // The literal origin "null" never matches.
  EXPECT_FALSE(originMatchesHost("null", "localhost"));
  EXPECT_FALSE(originMatchesHost("http://", ""));

  // Our HTTPS site: the same host on the HTTPS port, 443 left out as browsers do.
  const struct {
    const char* origin;
    const char* host;
    uint16_t httpsPort;
    bool matches;
  } secure[] = {
      {"https://localhost", "localhost", 443, true},
      {"https://localhost:443", "localhost:443", 443, true},
      {"https://LocalHost:8443", "localhost:8443", 8443, true},
      {"https://192.168.1.20:8443", "192.168.1.20:8080", 8443, true},  // the page's own host
      {"https://[::1]:8443", "[::1]:8443", 8443, true},
      {"https://localhost", "localhost", 0, false},  // no HTTPS listener
      {"https://localhost", "localhost:8443", 8443, false},
      {"https://localhost:8444", "localhost:8443", 8443, false},
      {"https://evil.example:8443", "localhost:8443", 8443, false},
      {"https://localhost:8443/", "localhost:8443", 8443, false},
      {"https://", "", 443, false},
      {"http://localhost:8443", "localhost", 8443, false},
  };
  for (const auto& c : secure) {
    EXPECT_EQ(originMatchesHost(c.origin, c.host, c.httpsPort), c.matches)
        << c.origin << " for " << c.host << " on " << c.httpsPort;
  }
}

}  // namespace
}  // namespace zol::test
