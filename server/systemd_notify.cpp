#include "server/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zol {

std::string notifySocketFromEnvironment() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  return path ? std::string(path) : std::string();
}

bool notifyServiceManager(const std::string& socketPath, std::string_view message) {
  sockaddr_un address{};
  // A path must fit with its terminating zero; an abstract name needs none.
  if (socketPath.size() < 2 || socketPath.size() >= sizeof address.sun_path) return false;
  if (socketPath[0] != '/' && socketPath[0] != '@') return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size());
  if (socketPath[0] == '@') {
    // An abstract name begins with a zero byte and is exactly as long as given.
    address.sun_path[0] = '\0';
  } else {
    ++length;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
  ::close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace zol
