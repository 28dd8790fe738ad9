// What only real sockets show: the bytes on the wire, idle and slow clients
// beside the five workers, deadlines, IPv6, and the body bound.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "loopback_client.h"
#include "web/http_server.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts a real HttpServer on a port the system picks, over a web folder with a small index page
// and a 3 MiB stylesheet, and with a record whose values kLive shows.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.noteRead(true);  // the device answers
    web.write("index.html", "<p>index</p>");
    // 3 << 20 is 3,145,728 bytes; StreamsALargeFileWhole checks that every one of them arrives.
    web.write("big.css", std::string(3 << 20, 'c'));
    state.updateRecord([](DATA_ZOL& d) {
      d.temperature = 231;
      d.humidity = 455;
      d.stateRe1 = "ON";
      d.stateRe2 = "OFF";
    });
    WebServerConfig config;
    // Port 0 lets the system choose a free port; port() then reports the one bound, so tests never
    // clash on a fixed number.
    config.port = 0;
    config.webFolder = web.path();
    // The stored hash that the logins below match by sending "psw:quark".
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

// The live reply for the record set in SetUp: 231 and 455 appear unscaled.
const std::string kLive =
    R"({"temperature":231,"humidity":455,"stateRe2":"OFF","stateRe1":"ON","tunit":0})";

TEST_F(ServerTest, HeadersOnTheWire) {
  Client client(port);
  ASSERT_TRUE(client.connected());
  client.send(request("GET", "/get_temp_hum.cgi"));
  bool closed = false;
  // readAll reports through closed whether the server ended the connection.
  const std::string reply = client.readAll(std::chrono::milliseconds(10000), &closed);
  EXPECT_TRUE(closed);  // one request per connection
  // 17 is the length of "HTTP/1.1 200 OK\r\n"; the same prefix check recurs in the tests below.
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  const std::string length = "Content-Length: " + std::to_string(kLive.size()) + "\r\n";
  for (const std::string& header :
       {std::string("Server: WebServerVorn\r\n"), std::string("Connection: close\r\n"),
        std::string("X-Content-Type-Options: nosniff\r\n"),
        std::string("Content-Type: text/html; charset=ISO-8859-1\r\n"), length}) {
    EXPECT_NE(reply.find(header), std::string::npos) << header;
  }
  // The body is everything after the first blank line and must equal kLive byte for byte.
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), kLive);

  // The parser takes a lower-case method, and the router upper-cases it.
  Client lower(port);
  lower.send(request("get", "/get_temp_hum.cgi"));
  const std::string lowerReply = lower.readAll();
  EXPECT_EQ(lowerReply.substr(lowerReply.find("\r\n\r\n") + 4), kLive);
}

// Each reply must end at its header block. The raw HEAD request carries one foreign Host and is
// refused with 403; the request() helper already sends a Host, so adding one makes two and a 400.
// POST and DELETE on a file get an empty 200.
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

// The whole 3 MiB file must arrive with the stylesheet type, every body byte a 'c'.
TEST_F(ServerTest, StreamsALargeFileWhole) {
  Client client(port);
  client.send(request("GET", "/big.css"));
  const std::string reply = client.readAll();
  const size_t bodyStart = reply.find("\r\n\r\n") + 4;
  EXPECT_NE(reply.find("Content-Type: text/css; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(reply.size() - bodyStart, size_t{3} << 20);
  EXPECT_EQ(reply.find_first_not_of('c', bodyStart), std::string::npos);
}

TEST_F(ServerTest, IdleAndSlowClientsHoldNoWorker) {
  // As many as the workers whose head has not come (connected and silent, a
  // request cut short), and as many again whose body has not.
  const std::string halfBody = request("POST", "/index.html", "Content-Length: 10\r\n") + "a=b";
  // Sends no body at all; the server must first answer with 100 Continue.
  const std::string awaitsContinue =
      request("POST", "/index.html", "Content-Length: 10\r\nExpect: 100-continue\r\n");
  const std::vector<std::string> starts = {"",
                                           "",
                                           "G",
                                           "GET /get_temp_hum.cgi HTTP/1.1\r\n",
                                           "GET /get_temp_hum.cgi HTTP/1.1\r\nHost: loc",
                                           halfBody,
                                           halfBody,
                                           halfBody,
                                           awaitsContinue,
                                           awaitsContinue};
  std::vector<std::unique_ptr<Client>> holders;
  for (const std::string& start : starts) {
    holders.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(holders.back()->connected());
    if (start.empty()) continue;
    holders.back()->send(start);
    if (start == awaitsContinue) {
      EXPECT_EQ(holders.back()->readSome(std::chrono::milliseconds(10000)),
                "HTTP/1.1 100 Continue\r\n\r\n");
    }
  }
  Client next(port);
  ASSERT_TRUE(next.connected());
  next.send(request("GET", "/get_temp_hum.cgi"));
  const std::string reply = next.readAll();
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), kLive);
  // Answered before any holder was cut off by a deadline.
  for (auto& holder : holders) EXPECT_TRUE(holder->quietAndOpen());

  // Bodies that come in the end are served.
  holders[5]->send("&c=dddd");
  holders[8]->send("a=bbbbbbbb");
  EXPECT_EQ(holders[5]->readAll().substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(holders[8]->readAll().substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

// Seven connections, two more than the workers, all open before any sends and used newest first; a
// worker kept by an older idle connection would leave a later one unanswered.
TEST_F(ServerTest, SevenConnectionsFromOneClientAreAllServed) {
  // A browser opens connections ahead and may use the last one first.
  std::vector<std::unique_ptr<Client>> connections;
  for (int i = 0; i < 7; ++i) connections.push_back(std::make_unique<Client>(port));
  for (int i = 6; i >= 0; --i) {
    Client& client = *connections[static_cast<size_t>(i)];
    // The connection was not closed while it sat idle behind the later ones.
    ASSERT_TRUE(client.quietAndOpen()) << i;
    client.send(request("GET", "/index.html"));
    const std::string reply = client.readAll();
    EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n") << i;
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "<p>index</p>") << i;
  }
}

// Each case must end within [atLeast, before): the two whose head never completes close after 1 s,
// and the body 7 bytes short closes after 5 s.
TEST_F(ServerTest, DeadlinesCloseIdleAndSlowRequests) {
  // The request line and headers have 1 s from accept, the whole request 5 s.
  const struct {
    std::string sent;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds before;
  } cases[] = {
      {"", std::chrono::milliseconds(1000), std::chrono::milliseconds(4000)},
      {"GET /get_temp_hum.cgi HTTP/1.1\r\n", std::chrono::milliseconds(1000),
       std::chrono::milliseconds(4000)},
      {request("POST", "/index.html", "Content-Length: 10\r\n") + "a=b",
       std::chrono::milliseconds(5000), std::chrono::milliseconds(9000)},
  };
  // All at once, measured from before each connects (the server's clock
  // starts at accept, later).
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<Clock::time_point> starts;
  for (const auto& c : cases) {
    starts.push_back(Clock::now());
    clients.push_back(std::make_unique<Client>(port));
    if (!c.sent.empty()) clients.back()->send(c.sent);
  }
  // Watch them all, so that each end is seen when it comes.
  std::vector<Clock::duration> lived(clients.size(), Clock::duration::max());
  const auto giveUp = Clock::now() + std::chrono::seconds(15);
  // Polls each open client for 10 ms per pass until all have ended or 15 s have passed.
  for (size_t open = clients.size(); open > 0 && Clock::now() < giveUp;) {
    for (size_t i = 0; i < clients.size(); ++i) {
      if (lived[i] != Clock::duration::max() ||
          !clients[i]->readable(std::chrono::milliseconds(10)))
        continue;
      lived[i] = Clock::now() - starts[i];
      // Readable here must mean closed with no reply bytes.
      EXPECT_TRUE(clients[i]->closedSilently(std::chrono::milliseconds(1000))) << i;
      --open;
    }
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_GE(lived[i], cases[i].atLeast) << i;
    EXPECT_LT(lived[i], cases[i].before) << i;
  }
}

// Sending all 40 bytes at one per second would take 40 s; the 5 s whole-request deadline must
// close the connection before the body is complete, and well within 9 s.
TEST_F(ServerTest, SlowBodyIsCutOffAtTheWholeRequestDeadline) {
  // One byte a second would keep a per-read time-out from ever firing.
  Client slow(port);
  const auto start = Clock::now();
  slow.send(request("POST", "/index.html", "Content-Length: 40\r\n"));
  const std::string body(40, 'x');
  size_t sent = 0;
  // readable(1000) both spaces the bytes a second apart and stops the loop once the server closes.
  while (sent < body.size() && !slow.readable(std::chrono::milliseconds(1000))) {
    slow.send(body.substr(sent++, 1));
  }
  EXPECT_TRUE(slow.closedSilently(std::chrono::milliseconds(5000)));
  EXPECT_LT(sent, body.size());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(9));
}

// Client(port, true) connects over the IPv6 loopback; a Host header with a bracketed address and a
// port must be accepted.
TEST_F(ServerTest, ServesOverIpv6) {
  Client client(port, true);
  if (!client.connected()) GTEST_SKIP() << "no IPv6 loopback here";
  client.send("GET /get_temp_hum.cgi HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) + "\r\n\r\n");
  const std::string reply = client.readAll();
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), kLive);
}

// A 70000-byte form body gets 413, a 20000-byte header 431, a request line that cannot be parsed
// 400, and duplicate Host or Origin headers 400; none queues a write, and the server keeps
// serving.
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
    client.send(request("GET", "/index.html", "X-Big: " + std::string(20000, 'x') + "\r\n"));
    EXPECT_EQ(client.readAll().substr(0, 12), "HTTP/1.1 431");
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
  // Even the 413 request to setdata.cgi left the write queue empty.
  EXPECT_FALSE(state.TakeWriteRequest());
  // The server goes on serving.
  Client client(port);
  client.send(request("GET", "/get_temp_hum.cgi"));
  EXPECT_EQ(client.readAll().substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

// Logs in, then makes the same brlevel write twice: once as a GET marked same-site, which is
// refused, and once as a same-origin POST with the session token, which queues it.
TEST_F(ServerTest, LoginThenWriteOverTheWire) {
  Client login(port);
  login.send(request("POST", "/password.cgi",
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n"
                     "Origin: http://localhost\r\n") +
             "psw:quark");
  const std::string reply = login.readAll();
  // The cookie is named for this server's port: another program on another
  // port of this machine keeps its own login in the same browser.
  const size_t at = reply.find("Set-Cookie: zol_session_" + std::to_string(port) + "=");
  ASSERT_NE(at, std::string::npos) << reply;
  // 12 skips "Set-Cookie: ", leaving "zol_session_<port>=value" up to the first ";" to send back
  // as the Cookie header.
  const std::string cookie = reply.substr(at + 12, reply.find(';', at) - at - 12);
  const size_t tokenAt = reply.find("\"token\":\"");
  ASSERT_NE(tokenAt, std::string::npos) << reply;
  // 9 skips the opening "token":" text; the token is taken as the 64 characters after it.
  const std::string token = reply.substr(tokenAt + 9, 64);

  // The same write as an image elsewhere would send it: refused.
  Client image(port);
  image.send(request("GET", "/setdata.cgi?brlevel:41",
                     "Sec-Fetch-Site: same-site\r\nCookie: " + cookie + "\r\n"));
  const std::string refused = image.readAll();
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 405") << refused;
  EXPECT_NE(refused.find("Allow: POST\r\n"), std::string::npos) << refused;
  // Both the login reply and the refusal carry the same Content-Security-Policy header.
  for (const std::string* sent : {&reply, &refused}) {
    EXPECT_NE(
        sent->find("\r\nContent-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"),
        std::string::npos)
        << *sent;
  }
  // The refused GET queued nothing.
  EXPECT_FALSE(state.TakeWriteRequest());

  Client write(port);
  write.send(request("POST", "/setdata.cgi",
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n"
                     "Expect: 100-continue\r\nSec-Fetch-Site: same-origin\r\nX-ZOL-Token: " +
                         token + "\r\nCookie: " + cookie + "\r\n") +
             "brlevel:5");
  const std::string written = write.readAll();
  // A search instead of a prefix check, so an interim 100 Continue line before the 200 does not
  // fail the test.
  EXPECT_NE(written.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << written;
  const auto take = state.TakeWriteRequest();
  ASSERT_TRUE(take);
  // brlevel writes register 3001, as in the setdata key table.
  EXPECT_EQ(take->registerNumber, 3001);
  EXPECT_EQ(take->value, 5);
}

// A second server on the bound port must fail to start and name the port in its error.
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

// Stop closes a connection holding a partial request line and reports port 0; start then binds
// again, possibly on another port, so port() is read anew.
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

// The handler learns the client's address from the socket: with no password
// stored, the default one works over loopback, IPv4 and IPv6 alike.
TEST_F(ServerTest, DefaultPasswordFromThisMachineOverTheWire) {
  WebServerConfig config;
  config.port = 0;
  config.webFolder = web.path();
  // Shares state and folder with the fixture's server but leaves passwordHash unset.
  HttpServer unset(state, config);
  std::string error;
  ASSERT_TRUE(unset.start(error)) << error;
  // Both loopback families must log in with "quark"; here the IPv6 client is required to connect
  // rather than skipped.
  for (const bool ipv6 : {false, true}) {
    Client login(unset.port(), ipv6);
    ASSERT_TRUE(login.connected());
    login.send(request("POST", "/password.cgi",
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n"
                       "Origin: http://localhost\r\n") +
               "psw:quark");
    const std::string reply = login.readAll();
    EXPECT_NE(reply.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"({"pswAnswer":"yes","token":")"), std::string::npos) << reply;
  }
}

}  // namespace
}  // namespace zol::test
