// HTTPS beside HTTP, with a real TLS client and a certificate made for the
// test: requests marked secure, TLS 1.2 and 1.3 only, plain HTTP and silent
// clients on the HTTPS port, and HTTPS that cannot start leaving HTTP up.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loopback_client.h"
#include "tls/certificate.h"
#include "web/http_server.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using Clock = std::chrono::steady_clock;

struct TlsOutcome {
  bool handshook = false;
  std::string reply;
};

// One request over TLS, verifying the server against `trusted`, with at most
// `maxVersion` (0: any); everything the server sends until it closes.
TlsOutcome tlsRequest(uint16_t port, const std::filesystem::path& trusted, const std::string& text,
                      int maxVersion = 0) {
  asio::io_context io;
  ssl::context context(ssl::context::tls_client);
  context.load_verify_file(trusted.string());
  context.set_verify_mode(ssl::verify_peer);
  if (maxVersion != 0) SSL_CTX_set_max_proto_version(context.native_handle(), maxVersion);
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  stream.next_layer().expires_after(20s);
  TlsOutcome outcome;
  char buffer[4096];
  std::function<void()> readMore = [&] {
    stream.async_read_some(asio::buffer(buffer), [&](beast::error_code ec, size_t n) {
      outcome.reply.append(buffer, n);
      if (!ec) readMore();
    });
  };
  stream.next_layer().async_connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
      [&](beast::error_code ec) {
        if (ec) return;
        stream.async_handshake(ssl::stream_base::client, [&](beast::error_code shook) {
          if (shook) return;
          outcome.handshook = true;
          asio::async_write(stream, asio::buffer(text), [&](beast::error_code wrote, size_t) {
            if (!wrote) readMore();
          });
        });
      });
  io.run_for(30s);
  return outcome;
}

// Echoes what the handler was told of the connection.
Reply echoSecure(const RequestView& request, WebContext&) {
  return textReply(200, kLatin1Text, request.secure ? "secure" : "plain");
}

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert = folder.path() / "cert.pem";
    key = folder.path() / "key.pem";
    // The program's own maker of self-signed certificates: the same on
    // every system, with no openssl command needed.
    HostIdentity host;
    host.name = "localhost";
    host.dnsNames = {"localhost"};
    host.addresses = {"127.0.0.1"};
    PemPair pair;
    std::string error;
    ASSERT_TRUE(makeSelfSignedCertificate(host, pair, error)) << error;
    std::ofstream(cert, std::ios::binary) << pair.certificate;
    std::ofstream(key, std::ios::binary) << pair.privateKey;
  }

  WebServerConfig config(uint16_t httpsPort) {
    WebServerConfig c;
    c.port = 0;
    c.httpsPort = httpsPort;
    c.certFile = cert;
    c.keyFile = key;
    c.webFolder = folder.path();
    c.handler = echoSecure;
    c.log = [this](const std::string& line) { logged.push_back(line); };
    return c;
  }

  // A free port for HTTPS: one a server of the OS's choosing just let go.
  uint16_t freePort() {
    HttpServer probe(state, config(0));
    std::string error;
    EXPECT_TRUE(probe.start(error)) << error;
    return probe.port();
  }

  TempFolder folder;
  std::filesystem::path cert;
  std::filesystem::path key;
  DeviceState state;
  std::vector<std::string> logged;
};

TEST_F(HttpsTest, ServesOverTls12And13AndMarksItSecure) {
  HttpServer server(state, config(freePort()));
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  ASSERT_NE(server.httpsPort(), 0);
  EXPECT_TRUE(logged.empty());
  const struct {
    int maxVersion;
    bool served;
  } cases[] = {{0, true}, {TLS1_3_VERSION, true}, {TLS1_2_VERSION, true}, {TLS1_1_VERSION, false}};
  for (const auto& c : cases) {
    const TlsOutcome outcome =
        tlsRequest(server.httpsPort(), cert, request("GET", "/get_temp_hum.cgi"), c.maxVersion);
    EXPECT_EQ(outcome.handshook, c.served) << c.maxVersion;
    if (!c.served) continue;
    EXPECT_EQ(outcome.reply.substr(0, 17), "HTTP/1.1 200 OK\r\n") << c.maxVersion;
    EXPECT_NE(outcome.reply.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(outcome.reply.substr(outcome.reply.find("\r\n\r\n") + 4), "secure");
  }
  // The same handler over plain HTTP.
  Client plain(server.port());
  plain.send(request("GET", "/get_temp_hum.cgi"));
  const std::string reply = plain.readAll();
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "plain");
}

TEST_F(HttpsTest, PlainAndSilentClientsOnTheHttpsPortAreClosed) {
  WebServerConfig c = config(freePort());
  c.limits.headDeadline = 1000ms;
  HttpServer server(state, c);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;

  // Plain HTTP: no reply of ours, and the connection closes.
  Client plain(server.httpsPort());
  plain.send(request("GET", "/get_temp_hum.cgi"));
  bool closed = false;
  const std::string answer = plain.readAll(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer.find("HTTP/1.1"), std::string::npos) << answer;

  // No handshake at all: cut at the header deadline, which counts it in.
  const auto start = Clock::now();
  Client silent(server.httpsPort());
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.closedSilently(10s));
  EXPECT_GE(Clock::now() - start, c.limits.headDeadline);

  // The server goes on serving.
  EXPECT_EQ(tlsRequest(server.httpsPort(), cert, request("GET", "/")).reply.substr(0, 17),
            "HTTP/1.1 200 OK\r\n");
}

TEST_F(HttpsTest, HttpsThatCannotStartIsOneLogLineAndHttpGoesOn) {
  HttpServer holder(state, config(0));
  std::string error;
  ASSERT_TRUE(holder.start(error)) << error;
  const struct {
    const char* what;
    uint16_t httpsPort;
    std::filesystem::path cert;
  } cases[] = {
      {"port taken", holder.port(), cert},
      {"no such certificate", freePort(), folder.path() / "missing.pem"},
      {"key as certificate", freePort(), key},
  };
  for (const auto& c : cases) {
    logged.clear();
    WebServerConfig conf = config(c.httpsPort);
    conf.certFile = c.cert;
    HttpServer server(state, conf);
    ASSERT_TRUE(server.start(error)) << c.what << ": " << error;
    EXPECT_EQ(server.httpsPort(), 0) << c.what;
    ASSERT_EQ(logged.size(), 1u) << c.what;
    EXPECT_NE(logged[0].find("HTTPS"), std::string::npos) << logged[0];
    Client plain(server.port());
    plain.send(request("GET", "/"));
    EXPECT_EQ(plain.readAll().substr(0, 17), "HTTP/1.1 200 OK\r\n") << c.what;
  }
}

}  // namespace
}  // namespace zol::test
