// The few socket calls of the server, over POSIX sockets or over Winsock
// (socket_api_posix.cpp, socket_api_win32.cpp). A socket is an int on both:
// Winsock's SOCKET is a kernel handle, whose significant bits fit 32 and
// which sign-extends back, as Windows promises for every handle. Errors come
// as errno values (EAGAIN, EINTR, EMFILE ...) on both. Including it brings
// the system's socket headers (inet_pton, sockaddr_in6 ...) of either.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace zol {

// pollfd with an int socket; events and revents take POLLIN and POLLOUT.
struct SocketPoll {
  int fd;  // a negative one is skipped
  short events;
  short revents;
};

// poll() or WSAPoll(). On Windows a peer's close may come as POLLHUP alone:
// it is also reported as POLLIN when POLLIN was asked for, so that the read
// that follows sees the end of stream. -1 with errno on failure.
int pollSockets(SocketPoll* entries, size_t count, int timeoutMs);

// A contiguous piece of a scatter/gather send or receive.
struct IoSlice {
  void* data;
  size_t size;
};

// Non-blocking receive into / send from `count` slices: bytes moved, 0 for the
// end of stream (receive), -1 with errno (EAGAIN: nothing to move now).
long receiveSlices(int fd, const IoSlice* slices, int count);
long sendSlices(int fd, const IoSlice* slices, int count);
// The system's own code of the last failed socket call (errno, or Winsock's
// error), for an error_code of the system category.
int lastSocketErrorCode();

// accept() of a connection that inherits nothing; -1 with errno (EAGAIN: none waiting).
int acceptSocket(int listenFd, sockaddr_storage& address);
// getpeername(): false when the system cannot tell.
bool socketPeer(int fd, sockaddr_storage& address);
void closeSocket(int fd);
void shutdownSend(int fd);
// No Nagle delay for the sends of a reply in several pieces.
void setNoDelay(int fd);

// A non-blocking socket listening on every local address of `port`: IPv6 with
// IPv4-mapped addresses, or plain IPv4 where the system has no IPv6. -1 and a
// message on failure.
int openListener(uint16_t port, int backlog, std::string& error);
// The port `fd` is bound to; 0 when unknown.
uint16_t boundPort(int fd);

// Becomes readable, for good, once raised: the server's stop event, polled
// beside its sockets (an eventfd, or a loopback datagram socket on Windows).
class StopEvent {
 public:
  StopEvent() = default;
  ~StopEvent() { close(); }
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  bool open(std::string& error);
  int fd() const { return fd_; }
  void raise();
  void close();

 private:
  int fd_ = -1;
};

// This machine's name, empty when it cannot be had.
std::string systemHostName();

}  // namespace zol
