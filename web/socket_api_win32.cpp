// The server's socket calls over Winsock 2.
#include <winsock2.h>
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <mswsock.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "base/wide_text_win32.h"
#include "web/socket_api.h"

namespace zol {
namespace {

constexpr int kMaxSlices = 16;

// SOCKET is pointer-wide; going through intptr_t sign-extends the int back, undoing toInt's
// narrowing.
SOCKET toSocket(int fd) {
  return static_cast<SOCKET>(static_cast<intptr_t>(fd));
}

int toInt(SOCKET socket) {
  return static_cast<int>(static_cast<intptr_t>(socket));
}

bool startWinsock() {
  // As a function-local static, WSAStartup runs once, thread-safely, on the first call. Its result
  // is reused by openListener and StopEvent::open.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// The errno that the shared code tests for, from Winsock's last error.
int setErrno() {
  // Only the codes the shared code tests for are mapped, and every other Winsock error becomes
  // EIO; lastSocketErrorCode still gives the exact code. Returning -1 lets callers return the call
  // directly as their failure value.
  const int code = ::WSAGetLastError();
  switch (code) {
    case WSAEWOULDBLOCK:
      errno = EAGAIN;
      break;
    case WSAEINTR:
      errno = EINTR;
      break;
    case WSAEMFILE:
      errno = EMFILE;
      break;
    case WSAENOBUFS:
      errno = ENOBUFS;
      break;
    case WSAECONNRESET:
      errno = ECONNRESET;
      break;
    case WSAECONNABORTED:
      errno = ECONNABORTED;
      break;
    case WSAEADDRINUSE:
      errno = EADDRINUSE;
      break;
    case WSAEACCES:
      errno = EACCES;
      break;
    default:
      errno = EIO;
  }
  return -1;
}

std::string socketError(const std::string& what) {
  return what + ": " + windowsErrorText(static_cast<unsigned long>(::WSAGetLastError()));
}

int toBuffers(const IoSlice* slices, int count, WSABUF* buffers) {
  // At most sixteen buffers go into one call; slices past them are ignored.
  count = count < kMaxSlices ? count : kMaxSlices;
  for (int i = 0; i < count; ++i) {
    buffers[i].buf = static_cast<char*>(slices[i].data);
    buffers[i].len = static_cast<ULONG>(slices[i].size);
  }
  return count;
}

bool makeNonBlocking(SOCKET socket) {
  u_long on = 1;
  // A nonzero FIONBIO value puts the socket in non-blocking mode, the Winsock counterpart of
  // O_NONBLOCK.
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

}  // namespace

int pollSockets(SocketPoll* entries, size_t count, int timeoutMs) {
  // Negative descriptors are dropped, and `at` records each polled entry's index so results land
  // back in the caller's array. Every revents is cleared first, so skipped entries read as idle.
  std::vector<WSAPOLLFD> polled;
  std::vector<size_t> at;
  polled.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    entries[i].revents = 0;
    if (entries[i].fd < 0) continue;
    polled.push_back({toSocket(entries[i].fd), entries[i].events, 0});
    at.push_back(i);
  }
  // With no socket to poll, the call only waits out the timeout and reports nothing ready; a
  // negative timeout waits forever.
  if (polled.empty()) {
    ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return 0;
  }
  const int ready = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs);
  // setErrno maps Winsock's error into errno and gives back -1, the failure value pollSockets
  // promises.
  if (ready == SOCKET_ERROR) return setErrno();
  for (size_t j = 0; j < polled.size(); ++j) {
    short revents = polled[j].revents;
    // WSAPoll reports a peer's close as POLLHUP without POLLIN.
    if ((revents & POLLHUP) && (polled[j].events & POLLIN)) revents |= POLLIN;
    entries[at[j]].revents = revents;
  }
  return ready;
}

long receiveSlices(int fd, const IoSlice* slices, int count) {
  WSABUF buffers[kMaxSlices];
  DWORD received = 0, flags = 0;
  // Accepted sockets are non-blocking, so a receive with nothing queued fails with WSAEWOULDBLOCK,
  // which setErrno turns into EAGAIN.
  if (::WSARecv(toSocket(fd), buffers, static_cast<DWORD>(toBuffers(slices, count, buffers)),
                &received, &flags, nullptr, nullptr) != 0) {
    // A graceful close after a reset of our own send side reads as the end.
    if (::WSAGetLastError() == WSAEDISCON) return 0;
    return setErrno();
  }
  return static_cast<long>(received);
}

long sendSlices(int fd, const IoSlice* slices, int count) {
  WSABUF buffers[kMaxSlices];
  DWORD sent = 0;
  if (::WSASend(toSocket(fd), buffers, static_cast<DWORD>(toBuffers(slices, count, buffers)), &sent,
                0, nullptr, nullptr) != 0) {
    return setErrno();
  }
  return static_cast<long>(sent);
}

int lastSocketErrorCode() {
  return ::WSAGetLastError();
}

int acceptSocket(int listenFd, sockaddr_storage& address) {
  // Winsock takes the address length as an int where POSIX takes socklen_t.
  int length = sizeof address;
  const SOCKET socket =
      ::accept(toSocket(listenFd), reinterpret_cast<sockaddr*>(&address), &length);
  if (socket == INVALID_SOCKET) return setErrno();
  // Every wait is a poll: the socket itself never blocks. Not inherited by
  // child processes (the browser started on Start).
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  // A socket that cannot be made non-blocking is closed and reported as EIO, so the caller never
  // gets one whose calls could wait.
  if (!makeNonBlocking(socket)) {
    ::closesocket(socket);
    errno = EIO;
    return -1;
  }
  return toInt(socket);
}

bool socketPeer(int fd, sockaddr_storage& address) {
  int length = sizeof address;
  return ::getpeername(toSocket(fd), reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

void closeSocket(int fd) {
  ::closesocket(toSocket(fd));
}

void shutdownSend(int fd) {
  ::shutdown(toSocket(fd), SD_SEND);
}

void setNoDelay(int fd) {
  const BOOL on = TRUE;
  ::setsockopt(toSocket(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof on);
}

int openListener(uint16_t port, int backlog, std::string& error) {
  if (!startWinsock()) {
    error = "Cannot start Winsock";
    return -1;
  }
  const std::string cannotListen = "Cannot listen on port " + std::to_string(port);
  // SO_EXCLUSIVEADDRUSE, not SO_REUSEADDR: on Windows the latter lets another
  // program bind the same port beside us.
  const BOOL on = TRUE, off = FALSE;
  // WSA_FLAG_NO_HANDLE_INHERIT keeps the listener out of child processes. IPv6 with IPV6_V6ONLY
  // off serves both families. A bind failing with anything but address-in-use or access-denied
  // retries with IPv4.
  SOCKET socket =
      ::WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  bool bound = false;
  if (socket != INVALID_SOCKET) {
    ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                 sizeof off);
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!bound) {
      // The error is read before closesocket and set back after it, so socketError reports the
      // bind's failure rather than the close's.
      const int bindError = ::WSAGetLastError();
      ::closesocket(socket);
      if (bindError == WSAEADDRINUSE || bindError == WSAEACCES) {
        ::WSASetLastError(bindError);
        error = socketError(cannotListen);
        return -1;
      }
    }
  }
  if (!bound) {
    socket =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
      error = socketError("Cannot create the listening socket");
      return -1;
    }
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error = socketError(cannotListen);
      ::closesocket(socket);
      return -1;
    }
  }
  // The listener itself is made non-blocking here, so accept fails with WSAEWOULDBLOCK, mapped to
  // EAGAIN, when no connection waits. Either failure closes the socket under one message.
  if (::listen(socket, backlog) != 0 || !makeNonBlocking(socket)) {
    error = socketError("Cannot listen");
    ::closesocket(socket);
    return -1;
  }
  return toInt(socket);
}

uint16_t boundPort(int fd) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getsockname(toSocket(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// A datagram socket connected to itself on loopback: raising sends it one
// datagram, which nobody reads, so it stays readable. WSAPoll waits on
// sockets only, so an event object would not do.
bool StopEvent::open(std::string& error) {
  close();
  if (!startWinsock()) {
    error = "Cannot start Winsock";
    return false;
  }
  const SOCKET socket =
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    error = socketError("Cannot create the stop event");
    return false;
  }
  // Port zero on loopback lets the system choose a port. getsockname reads that port back, and
  // connect aims the socket at its own address, so raise's send arrives on this same socket.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = socketError("Cannot create the stop event");
    ::closesocket(socket);
    return false;
  }
  fd_ = toInt(socket);
  return true;
}

void StopEvent::raise() {
  // One byte is enough: the datagram stays queued, so every later poll sees the socket readable.
  const char one = 1;
  ::send(toSocket(fd_), &one, 1, 0);
}

void StopEvent::close() {
  if (fd_ >= 0) ::closesocket(toSocket(fd_));
  fd_ = -1;
}

std::string systemHostName() {
  char name[256] = {};
  // On input, size is the buffer's capacity less one. The zeroed last byte keeps the result
  // terminated even at full length.
  DWORD size = sizeof name - 1;
  if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return {};
  return name;
}

}  // namespace zol
