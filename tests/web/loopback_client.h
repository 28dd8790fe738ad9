// A blocking client socket on loopback with a deadline on every wait, for the
// tests over real sockets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
namespace zol::test {
using NativeSocket = SOCKET;
constexpr int kNoSignal = 0;  // Winsock raises no signal on a closed peer
inline int nativeSocket(int family) {
  WSADATA data{};
  ::WSAStartup(MAKEWORD(2, 2), &data);
  return static_cast<int>(static_cast<intptr_t>(::socket(family, SOCK_STREAM, IPPROTO_TCP)));
}
inline void closeNative(NativeSocket socket) {
  ::closesocket(socket);
}
// WSAPoll may report a peer's close as POLLHUP alone: any event counts.
inline int pollNative(NativeSocket socket, int timeoutMs) {
  WSAPOLLFD p{socket, POLLIN, 0};
  return ::WSAPoll(&p, 1, timeoutMs);
}
}  // namespace zol::test
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
namespace zol::test {
using NativeSocket = int;
constexpr int kNoSignal = MSG_NOSIGNAL;
inline int nativeSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
inline void closeNative(NativeSocket socket) {
  ::close(socket);
}
inline int pollNative(NativeSocket socket, int timeoutMs) {
  pollfd p{socket, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs);
}
}  // namespace zol::test
#endif

namespace zol::test {

class Client {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to `port` on 127.0.0.1 from `source` (any 127.x.y.z address
  // stands for another machine), or on ::1 when `ipv6`. `receiveBuffer`: a
  // small receive window in bytes, so that the client's reads pace the sender.
  explicit Client(uint16_t port, bool ipv6 = false, const char* source = nullptr,
                  int receiveBuffer = 0) {
    fd_ = nativeSocket(ipv6 ? AF_INET6 : AF_INET);
    if (receiveBuffer > 0) {
      ::setsockopt(native(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                   sizeof receiveBuffer);
    }
    if (ipv6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      address.sin6_port = htons(port);
      connected_ = ::connect(native(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      return;
    }
    if (source) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &from.sin_addr);
      if (::bind(native(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(native(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (fd_ >= 0) closeNative(native());
  }
  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const auto sent =
          ::send(native(), bytes.data() + done, static_cast<int>(bytes.size() - done), kNoSignal);
      ASSERT_GT(sent, 0);
      done += static_cast<size_t>(sent);
    }
  }

  // True when bytes (or the end) arrive within `wait`.
  bool readable(std::chrono::milliseconds wait) {
    return pollNative(native(), static_cast<int>(wait.count())) == 1;
  }
  // Neither answered nor closed yet.
  bool quietAndOpen() { return !readable(std::chrono::milliseconds(0)); }

  // What arrives first, within `wait`.
  std::string readSome(std::chrono::milliseconds wait) {
    char buffer[4096];
    if (!readable(wait)) return "";
    const auto got = ::recv(native(), buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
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
      const auto got = ::recv(native(), buffer, sizeof buffer, 0);
      if (got <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buffer, static_cast<size_t>(got));
    }
    if (closed) *closed = false;
    return out;
  }

  // True when the server closes without a word within `deadline`.
  bool closedSilently(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
    bool closed = false;
    return readAll(deadline, &closed).empty() && closed;
  }

 private:
  NativeSocket native() const { return static_cast<NativeSocket>(static_cast<intptr_t>(fd_)); }

  int fd_ = -1;
  bool connected_ = false;
};

inline std::string request(const std::string& method, const std::string& target,
                           const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

}  // namespace zol::test
