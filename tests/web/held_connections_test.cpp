// The server's bounds on the connections it holds, over real sockets: when
// too many wait for their requests, the right one is closed, and a request
// that has arrived is never pushed out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "web/http_server.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

using namespace std::chrono_literals;

// More than loopback's socket buffers hold: a client that does not read
// keeps its reply's write pending, its request arrived.
constexpr size_t kStallingFileBytes = 24 << 20;

class HeldConnectionsTest : public ::testing::Test {
 protected:
  void start(size_t total, size_t perAddress) {
    web.write("index.html", "<p>index</p>");
    WebServerConfig config;
    config.port = 0;
    config.webFolder = web.path();
    config.passwordHash = quarkHash();
    // Deadlines far away: only the bounds close connections here.
    config.limits.headDeadline = config.limits.readDeadline = config.limits.writeDeadline = 60s;
    config.limits.maxConnections = total;
    config.limits.maxWaitingPerAddress = perAddress;
    server = std::make_unique<HttpServer>(state, config);
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
  }

  Client& connect(const char* source) {
    clients.push_back(std::make_unique<Client>(server->port(), false, source));
    EXPECT_TRUE(clients.back()->connected()) << source;
    // Two io threads accept side by side: the next client comes only once
    // this one is in the roster, so that "oldest" means the order here.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server->connectionsSeen() < clients.size() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(server->connectionsSeen(), clients.size()) << source;
    return *clients.back();
  }

  // A request whose reply the client does not read yet.
  Client& stalled(const char* source) {
    Client& client = connect(source);
    client.send(request("GET", "/big.css"));
    // The reply has begun: the request has arrived.
    EXPECT_TRUE(client.readable(10s)) << source;
    return client;
  }

  // True when exactly the clients at `closed` (indices in connect order)
  // have been closed: waits for those, then finds the others still open.
  // `skip`: clients whose reply is pending, neither quiet nor closed.
  ::testing::AssertionResult onlyClosed(std::vector<size_t> closed, std::vector<size_t> skip = {}) {
    for (size_t i : closed) {
      if (!clients[i]->closedSilently(10s)) return ::testing::AssertionFailure() << i << " open";
    }
    for (size_t i = 0; i < clients.size(); ++i) {
      if (std::find(closed.begin(), closed.end(), i) != closed.end()) continue;
      if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
      if (!clients[i]->quietAndOpen()) return ::testing::AssertionFailure() << i << " closed";
    }
    return ::testing::AssertionSuccess();
  }

  // The whole reply of a stalled client arrives once it reads.
  static void readsWholeFile(Client& client) {
    bool closed = false;
    const std::string reply = client.readAll(30s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(reply.size() - (reply.find("\r\n\r\n") + 4), kStallingFileBytes);
  }

  TempFolder web;
  DeviceState state;
  std::unique_ptr<HttpServer> server;
  std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(HeldConnectionsTest, OneAddressPastItsShareLosesItsOldest) {
  start(16, 3);
  web.write("big.css", std::string(kStallingFileBytes, 'c'));
  connect("127.0.0.2");  // 0
  connect("127.0.0.3");  // 1: older than most of 127.0.0.2's, but within its own share
  connect("127.0.0.2");  // 2
  connect("127.0.0.2");  // 3
  connect("127.0.0.2");  // 4: one past the share
  EXPECT_TRUE(onlyClosed({0}));
  connect("127.0.0.2");  // 5
  EXPECT_TRUE(onlyClosed({0, 2}));

  // A request that has arrived no longer counts against its address.
  clients[3]->send(request("GET", "/big.css"));
  ASSERT_TRUE(clients[3]->readable(10s));
  connect("127.0.0.2");  // 6: 127.0.0.2 now waits on 4, 5, 6
  EXPECT_TRUE(onlyClosed({0, 2}, {3}));
  connect("127.0.0.2");  // 7
  EXPECT_TRUE(onlyClosed({0, 2, 4}, {3}));
  readsWholeFile(*clients[3]);
}

TEST_F(HeldConnectionsTest, FullServerClosesTheOldestOfTheBusiestAddress) {
  start(5, 5);
  connect("127.0.0.3");  // 0: the oldest of all
  connect("127.0.0.2");  // 1
  connect("127.0.0.2");  // 2
  // A head without its body has not arrived either.
  connect("127.0.0.4").send(request("POST", "/", "Content-Length: 5\r\n") + "ab");  // 3
  connect("127.0.0.5");                                                             // 4: full
  connect("127.0.0.6");  // 5: 127.0.0.2 holds most
  EXPECT_TRUE(onlyClosed({1}));
  connect("127.0.0.7");  // 6: every address holds one: the oldest goes
  EXPECT_TRUE(onlyClosed({0, 1}));
  connect("127.0.0.8");  // 7
  EXPECT_TRUE(onlyClosed({0, 1, 2}));
  connect("127.0.0.9");  // 8: the half-sent body is next
  EXPECT_TRUE(onlyClosed({0, 1, 2, 3}));
}

TEST_F(HeldConnectionsTest, ArrivedRequestsAreNeverPushedOut) {
  start(3, 3);
  web.write("big.css", std::string(kStallingFileBytes, 'c'));
  stalled("127.0.0.2");  // 0: the oldest, its request arrived
  connect("127.0.0.3");  // 1
  connect("127.0.0.4");  // 2: full
  connect("127.0.0.5");  // 3: the oldest that waits goes, not the oldest of all
  EXPECT_TRUE(onlyClosed({1}, {0}));
  stalled("127.0.0.3");  // 4: pushes out 2
  EXPECT_TRUE(onlyClosed({1, 2}, {0, 4}));
  stalled("127.0.0.4");  // 5: pushes out 3; now every held request has arrived
  EXPECT_TRUE(onlyClosed({1, 2, 3}, {0, 4, 5}));
  connect("127.0.0.6");  // 6: refused
  EXPECT_TRUE(onlyClosed({1, 2, 3, 6}, {0, 4, 5}));
  for (const size_t i : {0, 4, 5}) readsWholeFile(*clients[i]);
}

TEST_F(HeldConnectionsTest, AnswersOnlyRequestsThatHaveArrived) {
  start(16, 8);
  Client& pieces = connect("127.0.0.2");
  Client& continued = connect("127.0.0.2");
  pieces.send("GET /index.html HTTP/1.1\r\nHo");
  continued.send(request("POST", "/index.html", "Content-Length: 3\r\nExpect: 100-continue\r\n"));
  EXPECT_EQ(continued.readSome(10s), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_TRUE(pieces.quietAndOpen());
  EXPECT_TRUE(continued.quietAndOpen());

  pieces.send("st: localhost\r\n\r\n");
  const std::string first = pieces.readAll();
  EXPECT_EQ(first.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(first.substr(first.find("\r\n\r\n") + 4), "<p>index</p>");
  continued.send("a=b");
  EXPECT_EQ(continued.readAll().substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

}  // namespace
}  // namespace zol::test
