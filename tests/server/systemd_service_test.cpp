// systemd's readiness and watchdog: datagrams to a notification socket the
// test binds, from a core polling the simulator.
#include "server/systemd_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "server/loopback_status.h"
#include "server/service_watchdog.h"
#include "server/systemd_notify.h"
#include "tests/core/core_fixture.h"
#include "tests/server/notify_socket.h"

namespace zol::testing {
namespace {

using namespace std::chrono_literals;

// The one wait used for datagrams and answers. duringChecks doubles it as its own deadline.
constexpr auto kWait = std::chrono::milliseconds(20000);

// The process id and a counter make each name unique across parallel test processes and repeated
// calls. A leading "@" asks for an abstract socket name.
std::string uniqueName(const std::string& prefix) {
  static std::atomic<int> serial{0};
  return prefix + "zol-notify-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
}

TEST(SystemdNotify, ReachesAPathAndAnAbstractName) {
  TempDir dir;
  for (const std::string& name : {(dir.path() / "notify").string(), uniqueName("@")}) {
    SCOPED_TRACE(name);
    NotifySocket socket(name);
    ASSERT_TRUE(socket.bound());
    EXPECT_TRUE(notifyServiceManager(name, "READY=1"));
    EXPECT_EQ(socket.receive(kWait), "READY=1");
  }
}

// Each name must fail: an empty one, a relative path, a path where nothing is bound, and 200
// slashes, more than a Unix socket path can hold.
TEST(SystemdNotify, SendsNothingWithoutASocket) {
  TempDir dir;
  for (const std::string& name : {std::string(), std::string("relative/notify"),
                                  (dir.path() / "nobody").string(), std::string(200, '/')}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(notifyServiceManager(name, "READY=1"));
  }
}

TEST(SystemdEnvironment, WatchdogOnlyForThisProcess) {
  const std::string self = std::to_string(::getpid());
  struct Case {
    const char* usec;
    const char* pid;  // null: unset
    std::chrono::microseconds expected;
  };
  // The interval is taken only when WATCHDOG_PID is unset or equals this process. A different pid,
  // the non-numeric "30s" or a missing WATCHDOG_USEC each give 0.
  for (const Case& c :
       {Case{"30000000", nullptr, 30s}, Case{"30000000", self.c_str(), 30s},
        Case{"30000000", "1", 0s}, Case{"30s", nullptr, 0s}, Case{nullptr, nullptr, 0s}}) {
    SCOPED_TRACE(std::string(c.usec ? c.usec : "-") + " pid " + (c.pid ? c.pid : "-"));
    c.usec ? ::setenv("WATCHDOG_USEC", c.usec, 1) : ::unsetenv("WATCHDOG_USEC");
    c.pid ? ::setenv("WATCHDOG_PID", c.pid, 1) : ::unsetenv("WATCHDOG_PID");
    EXPECT_EQ(SystemdEnvironment::fromProcess().watchdogInterval, c.expected);
  }
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

// The checks the watchdog makes from now on, waited for; every datagram that
// came meanwhile is returned.
std::vector<std::string> duringChecks(NotifySocket& socket, const ServiceWatchdog& watchdog,
                                      uint64_t count) {
  // The target counts from the checks made so far, so only checks after this call are waited for.
  const uint64_t until = watchdog.checks() + count;
  std::vector<std::string> received;
  const auto deadline = std::chrono::steady_clock::now() + kWait * 2;
  // Receiving in 10 ms slices collects the datagrams while waiting. The 40 s deadline ends the
  // loop if the watchdog stops checking.
  while (watchdog.checks() < until && std::chrono::steady_clock::now() < deadline) {
    if (auto datagram = socket.receive(10ms)) received.push_back(*datagram);
  }
  EXPECT_GE(watchdog.checks(), until) << "the watchdog stopped checking";
  while (auto datagram = socket.receive(0ms)) received.push_back(*datagram);
  return received;
}

class SystemdServiceTest : public CoreTest {};

TEST_F(SystemdServiceTest, PingsOnlyWhileTheDeviceThreadGoesRound) {
  startSimulator();
  CoreOptions o = options({simulator->portPath()});
  o.autoConnect = true;
  o.onlyId = kSimId;
  startCore(std::move(o));
  ASSERT_TRUE(waitForState(DeviceThreadState::kPolling));

  NotifySocket socket(uniqueName("@"));
  ASSERT_TRUE(socket.bound());
  SystemdService service({socket.name(), std::chrono::microseconds(1s)});
  // The watchdog gets the core's beat counter. It pings only when the count has moved since its
  // last check, which the hold below tests.
  service.ready(core->httpPort(), [this] { return core->state().beats(); });
  EXPECT_EQ(socket.receive(kWait), "READY=1");
  ASSERT_NE(service.watchdog(), nullptr);
  EXPECT_EQ(socket.receive(kWait), "WATCHDOG=1");
  EXPECT_EQ(socket.receive(kWait), "WATCHDOG=1");

  // Held at its next turn: after two checks it is held for sure; the
  // checks that follow see it stand still.
  core->state().holdBeats(true);
  // A hold takes effect at the device thread's next turn, so a ping may still come during these
  // first two checks, and they are discarded.
  duringChecks(socket, *service.watchdog(), 2);
  EXPECT_EQ(duringChecks(socket, *service.watchdog(), 3), std::vector<std::string>{});

  // Released, the beats advance again, and the next check pings.
  core->state().holdBeats(false);
  EXPECT_EQ(socket.receive(kWait), "WATCHDOG=1");

  service.stopping();
  std::optional<std::string> last;
  while (auto datagram = socket.receive(1s)) last = datagram;
  EXPECT_EQ(last, "STOPPING=1");
}

// A one-connection server on loopback that answers the request with `reply`
// and then closes, or holds the connection open until it is destroyed.
class CannedServer {
 public:
  // Binding port 0 on loopback lets the kernel choose a free port, read back with getsockname.
  CannedServer(std::string reply, bool close) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Serves one connection. It reads until the blank line that ends the headers, or until the
    // peer closes or fails. MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE.
    thread_ = std::thread([this, reply = std::move(reply), close] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[512];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      // Held replies stay open until the destructor sets finished_, so the client sees an
      // unfinished reply rather than a close.
      if (!close) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return finished_; });
      }
      ::close(connection);
    });
  }
  // finished_ is set under the mutex before notifying, so the wait cannot miss it. Shutting down
  // the listener lets an accept still waiting return below zero, so join can finish.
  ~CannedServer() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// An answer counts only if it is a complete HTTP reply whose status is below 500. A 200, a 301 and
// a 401 count. A 503, a non-HTTP banner, an empty close, and a body shorter than its
// Content-Length held open do not.
TEST(LoopbackStatus, AnswersOnlyAWholeReplyBelow500) {
  const std::string body = "{\"state\":\"polling\"}";
  struct Case {
    const char* name;
    std::string reply;
    bool close;
    bool answers;
  };
  const std::vector<Case> cases = {
      {"200, closed", "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\n" + body, true, true},
      {"a redirect is an answer", "HTTP/1.1 301 Moved\r\nLocation: https://x/\r\n\r\n", true, true},
      {"a login asked for is an answer", "HTTP/1.0 401 Unauthorized\r\n\r\n", true, true},
      {"busy is not", "HTTP/1.1 503 Service Unavailable\r\n\r\n", true, false},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n", true, false},
      {"nothing, closed", "", true, false},
      {"a reply never finished", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply, c.close);
    // A deadline that only a stalled reply reaches.
    EXPECT_EQ(statusAnswers(server.port(), c.answers ? kWait : 300ms), c.answers);
  }
}

TEST(ServiceWatchdog, NoPingWhileTheSiteDoesNotAnswer) {
  // A listener that never accepts: connections complete, no reply ever comes.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t size = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
  const uint16_t silentPort = ntohs(address.sin_port);
  // A port nobody listens on: the one just used, closed again.
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding port 0 again takes a fresh free port. Closing the socket right after leaves that port
  // with no listener, so connections are refused.
  address.sin_port = 0;
  ::bind(closed, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &size);
  const uint16_t closedPort = ntohs(address.sin_port);
  ::close(closed);

  for (const uint16_t port : {silentPort, closedPort}) {
    SCOPED_TRACE(port);
    NotifySocket socket(uniqueName("@"));
    ASSERT_TRUE(socket.bound());
    std::atomic<uint64_t> beats{0};
    WatchdogConfig config;
    config.notifySocket = socket.name();
    config.period = 50ms;
    config.httpPort = port;
    config.httpDeadline = 200ms;
    // The device thread goes round all the time.
    config.deviceBeats = [&beats] { return ++beats; };
    ServiceWatchdog watchdog(std::move(config));
    // Neither the silent listener nor the refused port may lead to any datagram over three checks.
    EXPECT_EQ(duringChecks(socket, watchdog, 3), std::vector<std::string>{});
  }
  ::close(silent);
}

}  // namespace
}  // namespace zol::testing
