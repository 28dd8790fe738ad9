#include "web/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "device/device_state.h"
#include "web/connection.h"
#include "web/request_guard.h"

namespace zol {
namespace {

constexpr int kWorkers = 5;  // connections served at once
constexpr int kBacklog = 10;

std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// One socket for every local address: IPv6 with IPv4-mapped addresses, or
// plain IPv4 where the system has no IPv6.
int openListener(uint16_t port, std::string& error) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  std::atomic<bool> stopping{false};
  int stopFd = -1;  // an eventfd, readable once stop() was called
  std::vector<std::thread> threads;
  // Lets a worker wait out a shortage of file descriptors without spinning.
  std::mutex pauseMutex;
  std::condition_variable pauseWake;

  Impl(DeviceState& s, WebServerConfig c) : state(s), config(std::move(c)) {}

  void work() {
    // A worker takes a connection only when it is free, so a sixth client
    // waits in the kernel's listen queue instead of being turned away.
    while (!stopping.load()) {
      const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping.load()) return;
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::unique_lock lock(pauseMutex);
          pauseWake.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping.load(); });
          continue;
        }
        return;  // the listening socket was shut down
      }
      if (stopping.load()) {
        ::close(client);
        return;
      }
      serveConnection(client, stopFd, *context, limits);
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
  s.context->passwordFile = s.config.passwordFile;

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
  s.stopping.store(false);
  for (int i = 0; i < kWorkers; ++i) s.threads.emplace_back([&s] { s.work(); });
  return true;
}

void HttpServer::stop() {
  Impl& s = *impl_;
  if (s.listenFd < 0) return;
  s.stopping.store(true);
  // Shutting the listening socket down wakes every worker blocked in accept.
  ::shutdown(s.listenFd, SHUT_RDWR);
  {
    std::lock_guard lock(s.pauseMutex);
    s.pauseWake.notify_all();
  }
  // Ends the waits of connections in progress.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(s.stopFd, &one, sizeof one);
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
