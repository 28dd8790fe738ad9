// The client's address as the handler sees it, and whether it is this machine.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

namespace zol {

// The address as text ("192.168.1.5", "fe80::1"); an IPv4 client on the IPv6
// listener shows as its IPv4 address.
std::string peerAddress(const boost::asio::ip::address& address);

// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.x.y.z; false for anything
// else, an empty or malformed text included.
bool isLoopbackAddress(std::string_view address);

}  // namespace zol
