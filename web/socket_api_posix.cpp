/*
 * Socket calls over POSIX. Every descriptor created here is close-on-exec, each receive and send
 * is non-blocking through MSG_DONTWAIT, and failures leave their code in errno for the caller. The
 * listener tries a dual-stack IPv6 socket first and falls back to IPv4. The stop event is an
 * eventfd that stays readable once written.
 */
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "web/socket_api.h"

namespace zol {
namespace {

constexpr int kMaxSlices = 16;

std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

int toVectors(const IoSlice* slices, int count, iovec* vectors) {
  // At most sixteen slices go into one call; any beyond them are ignored, so the return counts
  // only bytes of the first sixteen.
  count = count < kMaxSlices ? count : kMaxSlices;
  for (int i = 0; i < count; ++i) vectors[i] = {slices[i].data, slices[i].size};
  return count;
}

}  // namespace

// The reinterpret_cast in pollSockets relies on SocketPoll having pollfd's layout: an int fd, then
// short events and short revents.
static_assert(sizeof(SocketPoll) == sizeof(pollfd), "SocketPoll is pollfd");

int pollSockets(SocketPoll* entries, size_t count, int timeoutMs) {
  return ::poll(reinterpret_cast<pollfd*>(entries), count, timeoutMs);
}

long receiveSlices(int fd, const IoSlice* slices, int count) {
  iovec vectors[kMaxSlices];
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = static_cast<size_t>(toVectors(slices, count, vectors));
  return ::recvmsg(fd, &message, MSG_DONTWAIT);
}

long sendSlices(int fd, const IoSlice* slices, int count) {
  iovec vectors[kMaxSlices];
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = static_cast<size_t>(toVectors(slices, count, vectors));
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
  // would end the process.
  return ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

int lastSocketErrorCode() {
  return errno;
}

int acceptSocket(int listenFd, sockaddr_storage& address) {
  socklen_t length = sizeof address;
  return ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
}

bool socketPeer(int fd, sockaddr_storage& address) {
  socklen_t length = sizeof address;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

void closeSocket(int fd) {
  ::close(fd);
}

void shutdownSend(int fd) {
  ::shutdown(fd, SHUT_WR);
}

void setNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int openListener(uint16_t port, int backlog, std::string& error) {
  const std::string cannotListen = "Cannot listen on port " + std::to_string(port);
  // With IPV6_V6ONLY off, one IPv6 socket also takes IPv4-mapped clients. A bind failing with
  // anything but EADDRINUSE or EACCES falls through to a plain IPv4 socket.
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bool bound = false;
  if (fd >= 0) {
    const int off = 0, on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!bound) {
      // errno is saved before close, which may overwrite it, and put back so that systemError
      // reports the bind's error.
      const int bindError = errno;
      ::close(fd);
      if (bindError == EADDRINUSE || bindError == EACCES) {
        errno = bindError;
        error = systemError(cannotListen);
        return -1;
      }
    }
  }
  if (!bound) {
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
      error = systemError(cannotListen);
      ::close(fd);
      return -1;
    }
  }
  if (::listen(fd, backlog) != 0) {
    error = systemError("Cannot listen");
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  // Listeners from openListener are AF_INET6 or AF_INET, so any other family is read as
  // sockaddr_in.
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

bool StopEvent::open(std::string& error) {
  close();
  // The counter starts at zero, so the descriptor is not readable until raise adds one. Nothing
  // reads it back, so it stays readable after that.
  fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (fd_ < 0) error = systemError("Cannot create the stop event");
  return fd_ >= 0;
}

void StopEvent::raise() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

void StopEvent::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string systemHostName() {
  char name[256] = {};
  // Passing one byte less than the buffer leaves its last byte zero, so the name ends in a
  // terminator even when it is cut short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace zol
