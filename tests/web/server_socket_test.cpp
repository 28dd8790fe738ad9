// What only real sockets show: the bytes on the wire, the five-connection
// limit with the listen queue behind it, deadlines, IPv6, and the body bound.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "web/http_server.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

using Clock = std::chrono::steady_clock;

// A blocking client socket with deadlines on every wait.
class Client {
 public:
  Client(uint16_t port, bool ipv6 = false) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ipv6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      address.sin6_port = htons(port);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(sent, 0);
      done += static_cast<size_t>(sent);
    }
  }

  // True when bytes (or the end) arrive within `wait`.
  bool readable(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }

  // Everything until the server closes; `closed` false when the deadline came first.
  std::string readAll(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000),
                      bool* closed = nullptr) {
    std::string out;
    const auto end = Clock::now() + deadline;
    char buffer[65536];
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (!readable(left)) break;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buffer, static_cast<size_t>(got));
    }
    if (closed) *closed = false;
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string request(const std::string& method, const std::string& target,
                    const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web.write("index.html", "<p>index</p>");
    web.write("big.css", std::string(3 << 20, 'c'));
    state.updateRecord([](DATA_ZOL& d) {
      d.temperature = 231;
      d.humidity = 455;
      d.stateRe1 = "ON";
      d.stateRe2 = "OFF";
    });
    WebServerConfig config;
    config.port = 0;
    config.webFolder = web.path();
    config.passwordHash = quarkHash();
    server = std::make_unique<HttpServer>(state, config);
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    port = server->port();
    ASSERT_NE(port, 0);
  }

  TempFolder web;
  DeviceState state;
  std::unique_ptr<HttpServer> server;
  uint16_t port = 0;
};

const std::string kLive =
    R"({"temperature":231,"humidity":455,"stateRe2":"OFF","stateRe1":"ON","tunit":0})";

TEST_F(ServerTest, HeadersOnTheWire) {
  Client client(port);
  ASSERT_TRUE(client.connected());
  client.send(request("GET", "/get_temp_hum.cgi"));
  bool closed = false;
  const std::string reply = client.readAll(std::chrono::milliseconds(10000), &closed);
  EXPECT_TRUE(closed);  // one request per connection
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  const std::string length = "Content-Length: " + std::to_string(kLive.size()) + "\r\n";
  for (const std::string& header :
       {std::string("Server: WebServerVorn\r\n"), std::string("Connection: close\r\n"),
        std::string("X-Content-Type-Options: nosniff\r\n"),
        std::string("Content-Type: text/html; charset=ISO-8859-1\r\n"), length}) {
    EXPECT_NE(reply.find(header), std::string::npos) << header;
  }
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), kLive);

  // The parser takes a lower-case method, and the router upper-cases it.
  Client lower(port);
  lower.send(request("get", "/get_temp_hum.cgi"));
  const std::string lowerReply = lower.readAll();
  EXPECT_EQ(lowerReply.substr(lowerReply.find("\r\n\r\n") + 4), kLive);
}

TEST_F(ServerTest, RepliesWithoutBodies) {
  const struct {
    std::string request;
    std::string statusLine;
    std::string header;
  } cases[] = {
      {request("HEAD", "/index.html"), "HTTP/1.1 400 Bad Request\r\n", "Content-Length: 15\r\n"},
      // HEAD stays bodiless when a check before the routing answers it.
      {"HEAD /index.html HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 403 Forbidden\r\n",
       "Content-Type: text/plain; charset=ISO-8859-1\r\n"},
      {request("HEAD", "/index.html", "Host: evil.example\r\n"), "HTTP/1.1 400 Bad Request\r\n",
       "Content-Length: 15\r\n"},
      {request("POST", "/index.html", "Content-Length: 3\r\n") + "a=b", "HTTP/1.1 200 OK\r\n",
       "Content-Length: 0\r\n"},
      {request("DELETE", "/index.html"), "HTTP/1.1 200 OK\r\n", "Content-Length: 0\r\n"},
  };
  for (const auto& c : cases) {
    Client client(port);
    client.send(c.request);
    const std::string reply = client.readAll();
    EXPECT_EQ(reply.substr(0, c.statusLine.size()), c.statusLine);
    EXPECT_NE(reply.find(c.header), std::string::npos);
    EXPECT_NE(reply.find("Server: WebServerVorn\r\n"), std::string::npos);
    EXPECT_NE(reply.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    // Nothing after the header block.
    EXPECT_EQ(reply.find("\r\n\r\n") + 4, reply.size()) << reply;
  }
}

TEST_F(ServerTest, StreamsALargeFileWhole) {
  Client client(port);
  client.send(request("GET", "/big.css"));
  const std::string reply = client.readAll();
  const size_t bodyStart = reply.find("\r\n\r\n") + 4;
  EXPECT_NE(reply.find("Content-Type: text/css; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(reply.size() - bodyStart, size_t{3} << 20);
  EXPECT_EQ(reply.find_first_not_of('c', bodyStart), std::string::npos);
}

TEST_F(ServerTest, SixthConnectionWaitsAndIsServed) {
  // Five clients hold the five places with half-sent requests.
  std::vector<std::unique_ptr<Client>> holders;
  for (int i = 0; i < 5; ++i) {
    holders.push_back(std::make_unique<Client>(port));
    holders.back()->send("GET /get_temp_hum.cgi HTTP/1.1\r\n");
  }
  Client sixth(port);
  ASSERT_TRUE(sixth.connected());
  sixth.send(request("GET", "/get_temp_hum.cgi"));
  EXPECT_FALSE(
      sixth.readable(std::chrono::milliseconds(300)));  // waiting, neither served nor reset

  for (auto& holder : holders) holder->send("Host: localhost\r\n\r\n");
  for (auto& holder : holders) {
    EXPECT_EQ(holder->readAll().substr(0, 17), "HTTP/1.1 200 OK\r\n");
  }
  const std::string reply = sixth.readAll();
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), kLive);
}

TEST_F(ServerTest, IdleConnectionIsClosedByTheReadDeadline) {
  Client idle(port);
  idle.send("GET /get_temp_hum.cgi HTTP/1.1\r\n");  // and nothing more
  const auto start = Clock::now();
  bool closed = false;
  const std::string reply = idle.readAll(std::chrono::milliseconds(15000), &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(reply, "");
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(4));
}

TEST_F(ServerTest, SlowClientIsCutOffAtTheWholeRequestDeadline) {
  // One byte a second would keep a per-read time-out from ever firing.
  Client slow(port);
  const std::string text = request("GET", "/get_temp_hum.cgi", std::string(40, 'X') + ": y\r\n");
  const auto start = Clock::now();
  size_t sent = 0;
  while (sent < text.size() && !slow.readable(std::chrono::milliseconds(1000))) {
    slow.send(text.substr(sent++, 1));
  }
  bool closed = false;
  EXPECT_EQ(slow.readAll(std::chrono::milliseconds(5000), &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_LT(sent, text.size());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(9));
}

TEST_F(ServerTest, ServesOverIpv6) {
  Client client(port, true);
  if (!client.connected()) GTEST_SKIP() << "no IPv6 loopback here";
  client.send("GET /get_temp_hum.cgi HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) + "\r\n\r\n");
  const std::string reply = client.readAll();
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), kLive);
}

TEST_F(ServerTest, RefusesOversizedAndMalformedRequests) {
  {
    Client client(port);
    client.send(
        request("POST", "/setdata.cgi",
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 70000\r\n") +
        std::string(70000, 'x'));
    const std::string reply = client.readAll();
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413");
    EXPECT_NE(reply.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  }
  {
    Client client(port);
    client.send("GARBAGE\r\n\r\n");
    EXPECT_EQ(client.readAll().substr(0, 12), "HTTP/1.1 400");
  }
  {
    Client client(port);
    client.send(request("GET", "/get_temp_hum.cgi", "Host: evil.example\r\n"));
    EXPECT_EQ(client.readAll().substr(0, 12), "HTTP/1.1 400");  // two Host headers
  }
  {
    Client client(port);
    client.send(request("GET", "/get_temp_hum.cgi",
                        "Origin: http://localhost\r\nOrigin: http://evil.example\r\n"));
    EXPECT_EQ(client.readAll().substr(0, 12), "HTTP/1.1 400");  // two Origin headers
  }
  EXPECT_FALSE(state.TakeWriteRequest());
  // The server goes on serving.
  Client client(port);
  client.send(request("GET", "/get_temp_hum.cgi"));
  EXPECT_EQ(client.readAll().substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(ServerTest, LoginThenWriteOverTheWire) {
  Client login(port);
  login.send(request("POST", "/password.cgi",
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n"
                     "Origin: http://localhost\r\n") +
             "psw:quark");
  const std::string reply = login.readAll();
  const size_t at = reply.find("Set-Cookie: zol_session=");
  ASSERT_NE(at, std::string::npos) << reply;
  const std::string cookie = reply.substr(at + 12, reply.find(';', at) - at - 12);
  const size_t tokenAt = reply.find("\"token\":\"");
  ASSERT_NE(tokenAt, std::string::npos) << reply;
  const std::string token = reply.substr(tokenAt + 9, 64);

  // The same write as an image elsewhere would send it: refused.
  Client image(port);
  image.send(request("GET", "/setdata.cgi?brlevel:41",
                     "Sec-Fetch-Site: same-site\r\nCookie: " + cookie + "\r\n"));
  const std::string refused = image.readAll();
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 405") << refused;
  EXPECT_NE(refused.find("Allow: POST\r\n"), std::string::npos) << refused;
  EXPECT_FALSE(state.TakeWriteRequest());

  Client write(port);
  write.send(request("POST", "/setdata.cgi",
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n"
                     "Expect: 100-continue\r\nSec-Fetch-Site: same-origin\r\nX-ZOL-Token: " +
                         token + "\r\nCookie: " + cookie + "\r\n") +
             "brlevel:5");
  const std::string written = write.readAll();
  EXPECT_NE(written.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << written;
  const auto take = state.TakeWriteRequest();
  ASSERT_TRUE(take);
  EXPECT_EQ(take->registerNumber, 3001);
  EXPECT_EQ(take->value, 5);
}

TEST_F(ServerTest, PortInUseIsReported) {
  WebServerConfig config;
  config.port = port;
  config.webFolder = web.path();
  config.passwordHash = quarkHash();
  HttpServer second(state, config);
  std::string error;
  EXPECT_FALSE(second.start(error));
  EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;
}

TEST_F(ServerTest, StopEndsOpenConnectionsAndStartsAgain) {
  Client idle(port);
  idle.send("GET / HTTP/1.1\r\n");
  Client waiting(port);
  server->stop();
  EXPECT_EQ(server->port(), 0);
  bool closed = false;
  idle.readAll(std::chrono::milliseconds(3000), &closed);
  EXPECT_TRUE(closed);

  // And it starts again.
  std::string error;
  ASSERT_TRUE(server->start(error)) << error;
  Client client(server->port());
  client.send(request("GET", "/get_temp_hum.cgi"));
  EXPECT_EQ(client.readAll().substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

}  // namespace
}  // namespace zol::test
