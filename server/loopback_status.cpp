#include "server/loopback_status.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/descriptor.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `end`; false at the deadline or on error.
bool waitFor(int fd, short events, Clock::time_point end) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool statusAnswers(uint16_t port, std::chrono::milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS || !waitFor(socket.get(), POLLOUT, end)) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      return false;
    }
  }

  constexpr std::string_view kRequest =
      "GET /status.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  size_t sent = 0;
  while (sent < kRequest.size()) {
    if (!waitFor(socket.get(), POLLOUT, end)) return false;
    const ssize_t n =
        ::send(socket.get(), kRequest.data() + sent, kRequest.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += static_cast<size_t>(n);
  }

  // The reply is read to its end: a server that starts a reply and stalls
  // is not answering. The status is small; more than this is not ours.
  constexpr size_t kLimit = 64 * 1024;
  std::string reply;
  char buffer[4096];
  for (;;) {
    if (!waitFor(socket.get(), POLLIN, end)) return false;
    const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    reply.append(buffer, static_cast<size_t>(n));
    if (reply.size() > kLimit) return false;
  }
  // Any status below 500 is the request path working, whatever the routes
  // make of it (a redirect to HTTPS, a login asked for); 5xx is not: workers
  // that hang can leave the accept loop answering "busy".
  if (reply.size() < 13 || !(reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "))) {
    return false;
  }
  const char hundreds = reply[9];
  return hundreds >= '1' && hundreds <= '4';
}

}  // namespace zol
