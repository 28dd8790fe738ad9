#include "web/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "device/device_state.h"
#include "web/accept_loop.h"
#include "web/arrived_queue.h"
#include "web/connection.h"
#include "web/request_guard.h"

namespace zol {
namespace {

constexpr int kWorkers = 5;  // requests answered at once
// The accept loop empties the queue at once; it only absorbs bursts, and a
// full one drops a client's SYN, which costs it a 1 s retransmission.
constexpr int kBacklog = 128;

std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// One socket for every local address: IPv6 with IPv4-mapped addresses, or
// plain IPv4 where the system has no IPv6.
// Non-blocking: the accept loop accepts until none is left.
int openListener(uint16_t port, std::string& error) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) {
    const int off = 0, on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    const int bindError = errno;
    ::close(fd);
    if (bindError == EADDRINUSE || bindError == EACCES) {
      errno = bindError;
      error = systemError(("Cannot listen on port " + std::to_string(port)).c_str());
      return -1;
    }
  }
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = systemError("Cannot create the listening socket");
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = systemError(("Cannot listen on port " + std::to_string(port)).c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

std::filesystem::path defaultWebFolder() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "Web";
  return program.parent_path() / "Web";
}

struct HttpServer::Impl {
  DeviceState& state;
  WebServerConfig config;
  SessionStore sessions;
  std::unique_ptr<WebContext> context;
  ConnectionLimits limits;
  int listenFd = -1;
  uint16_t port = 0;
  int stopFd = -1;  // an eventfd, readable once stop() was called
  ArrivedQueue arrived;
  std::vector<std::thread> threads;

  Impl(DeviceState& s, WebServerConfig c) : state(s), config(std::move(c)) {}

  // A worker answers requests that have arrived whole, one at a time.
  void work() {
    while (std::unique_ptr<PendingRequest> request = arrived.pop()) {
      serveRequest(*request, *context, limits);
    }
  }
};

HttpServer::HttpServer(DeviceState& state, WebServerConfig config)
    : impl_(std::make_unique<Impl>(state, std::move(config))) {}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::start(std::string& error) {
  Impl& s = *impl_;
  if (s.listenFd >= 0) return true;
  const std::filesystem::path folder =
      s.config.webFolder.empty() ? defaultWebFolder() : s.config.webFolder;
  s.context = std::make_unique<WebContext>(
      WebContext{s.state, folder, s.config.passwordHash, s.sessions, localMachineName()});
  s.context->console = s.config.console;
  s.context->transfer = s.config.transfer;
  s.context->passwordFile = s.config.passwordFile;
  s.context->metrics = s.config.metrics;
  s.context->history = s.config.history;
  s.context->health = s.config.health;
  s.context->trace = s.config.trace;

  s.listenFd = openListener(s.config.port, error);
  if (s.listenFd < 0) return false;
  if (::listen(s.listenFd, kBacklog) != 0) {
    error = systemError("Cannot listen");
    ::close(s.listenFd);
    s.listenFd = -1;
    return false;
  }
  s.port = boundPort(s.listenFd);
  s.stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (s.stopFd < 0) {
    error = systemError("Cannot create the stop event");
    ::close(s.listenFd);
    s.listenFd = -1;
    return false;
  }
  s.arrived.reopen();
  s.threads.emplace_back(
      [&s] { AcceptLoop(s.listenFd, s.stopFd, s.limits, HoldLimits{}, s.arrived).run(); });
  for (int i = 0; i < kWorkers; ++i) s.threads.emplace_back([&s] { s.work(); });
  return true;
}

void HttpServer::stop() {
  Impl& s = *impl_;
  if (s.listenFd < 0) return;
  // Ends the accept loop and the reads and writes in progress, then wakes
  // the idle workers.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(s.stopFd, &one, sizeof one);
  s.arrived.close();
  for (std::thread& thread : s.threads) thread.join();
  s.threads.clear();
  ::close(s.listenFd);
  ::close(s.stopFd);
  s.listenFd = -1;
  s.stopFd = -1;
  s.port = 0;
}

uint16_t HttpServer::port() const {
  return impl_->port;
}

}  // namespace zol
