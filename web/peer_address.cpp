/*
 * Turns a socket's peer into text and tests text for loopback. Both use inet_ntop and inet_pton,
 * so the two agree on format.
 */
#include "web/peer_address.h"

#include <cstring>

#include "web/socket_api.h"

namespace zol {

std::string peerAddress(int fd) {
  sockaddr_storage address{};
  if (!socketPeer(fd, address)) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return {};
    return text;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    // An IPv4 client on a dual-stack listener arrives as ::ffff:a.b.c.d. Its last four bytes are
    // printed as plain IPv4, so it compares like a direct IPv4 peer.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      in_addr v4{};
      std::memcpy(&v4, &v6.sin6_addr.s6_addr[12], sizeof v4);
      if (::inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return {};
      return text;
    }
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return {};
    return text;
  }
  return {};
}

bool isLoopbackAddress(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace zol
