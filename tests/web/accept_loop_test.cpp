// The accept loop's bounds over real sockets: when too many connections wait
// for their requests, the right one is closed.
#include "web/accept_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"

namespace zol::test {
namespace {

using namespace std::chrono_literals;

class WebAcceptLoopTest : public ::testing::Test {
 protected:
  void start(HoldLimits hold) {
    std::string error;
    listenFd = openListener(0, 64, error);
    ASSERT_GE(listenFd, 0) << error;
    port = boundPort(listenFd);
    ASSERT_TRUE(stop.open(error)) << error;
    const int stopFd = stop.fd();
    // Deadlines far away: only the bounds close connections here.
    ConnectionLimits limits;
    limits.headDeadline = limits.readDeadline = 60s;
    loop = std::thread([this, limits, hold, stopFd] {
      AcceptLoop(listenFd, stopFd, limits, hold, arrived).run();
    });
  }

  void TearDown() override {
    if (loop.joinable()) {
      stop.raise();
      loop.join();
    }
    arrived.close();
    if (listenFd >= 0) closeSocket(listenFd);
  }

  Client& connect(const char* source) {
    clients.push_back(std::make_unique<Client>(port, false, source));
    EXPECT_TRUE(clients.back()->connected()) << source;
    return *clients.back();
  }

  // True when exactly the clients at `closed` (indices in connect order)
  // have been closed: waits for those, then finds the others still open.
  ::testing::AssertionResult onlyClosed(std::vector<size_t> closed) {
    for (size_t i : closed) {
      if (!clients[i]->closedSilently(10s)) return ::testing::AssertionFailure() << i << " open";
    }
    for (size_t i = 0; i < clients.size(); ++i) {
      if (std::find(closed.begin(), closed.end(), i) != closed.end()) continue;
      if (!clients[i]->quietAndOpen()) return ::testing::AssertionFailure() << i << " closed";
    }
    return ::testing::AssertionSuccess();
  }

  ArrivedQueue arrived;
  int listenFd = -1;
  StopEvent stop;
  uint16_t port = 0;
  std::thread loop;
  std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(WebAcceptLoopTest, OneAddressPastItsShareLosesItsOldest) {
  start({.total = 16, .perPeer = 3});
  connect("127.0.0.2");  // 0
  connect("127.0.0.3");  // 1: older than most of 127.0.0.2's, but within its own share
  connect("127.0.0.2");  // 2
  connect("127.0.0.2");  // 3
  connect("127.0.0.2");  // 4: one past the share
  EXPECT_TRUE(onlyClosed({0}));
  connect("127.0.0.2");  // 5
  EXPECT_TRUE(onlyClosed({0, 2}));

  // A request that has arrived no longer counts against its address.
  clients[3]->send(request("GET", "/"));
  const std::unique_ptr<PendingRequest> taken = arrived.pop(10s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->parser.get().target(), "/");
  connect("127.0.0.2");  // 6: 127.0.0.2 now waits on 4, 5, 6
  EXPECT_TRUE(onlyClosed({0, 2}));
  connect("127.0.0.2");  // 7
  EXPECT_TRUE(onlyClosed({0, 2, 4}));
}

TEST_F(WebAcceptLoopTest, FullLoopClosesTheOldestOfTheBusiestAddress) {
  start({.total = 5, .perPeer = 5});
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

TEST_F(WebAcceptLoopTest, HandsOnOnlyRequestsThatHaveArrived) {
  start({});
  Client& pieces = connect("127.0.0.2");
  Client& continued = connect("127.0.0.2");
  pieces.send("GET /first HTTP/1.1\r\nHo");
  continued.send(request("POST", "/second", "Content-Length: 3\r\nExpect: 100-continue\r\n"));
  EXPECT_EQ(continued.readSome(10s), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_FALSE(arrived.pop(0ms));

  pieces.send("st: x\r\n\r\n");
  const std::unique_ptr<PendingRequest> first = arrived.pop(10s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parser.get().target(), "/first");
  continued.send("a=b");
  const std::unique_ptr<PendingRequest> second = arrived.pop(10s);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->parser.is_done());
  EXPECT_EQ(second->parser.get().body(), "a=b");

  // A request that cannot be read whole goes on with its error, for the reply.
  connect("127.0.0.2").send("GET / HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n");
  const std::unique_ptr<PendingRequest> refused = arrived.pop(10s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, boost::beast::http::error::header_limit);
}

}  // namespace
}  // namespace zol::test
