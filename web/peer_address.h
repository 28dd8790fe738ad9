// The client's address as the handler sees it, and whether it is this machine.
#pragma once

#include <string>
#include <string_view>

namespace zol {

// The peer of connected socket `fd` as text ("192.168.1.5", "fe80::1"); an
// IPv4 client on the IPv6 listener shows as its IPv4 address. Empty when
// the system cannot tell.
std::string peerAddress(int fd);

// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.x.y.z; false for anything
// else, an empty or malformed text included.
bool isLoopbackAddress(std::string_view address);

}  // namespace zol
