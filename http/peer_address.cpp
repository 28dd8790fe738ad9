/*
 * Turns a socket address into the text the handler sees, showing IPv4-mapped IPv6 addresses as
 * plain IPv4, and tests such text for loopback.
 */
#include "http/peer_address.h"

namespace zol {

namespace ip = boost::asio::ip;

std::string peerAddress(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

bool isLoopbackAddress(std::string_view address) {
  boost::system::error_code ec;
  const ip::address parsed = ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (parsed.is_v4()) return (parsed.to_v4().to_uint() >> 24) == 127;
  const ip::address_v6 v6 = parsed.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && v6.to_bytes()[12] == 127;
}

}  // namespace zol
