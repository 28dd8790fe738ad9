// The service manager's readiness protocol: one datagram of "KEY=value" lines
// to the socket named in $NOTIFY_SOCKET. No library is needed for it.
#pragma once

#include <string>
#include <string_view>

namespace zol {

// $NOTIFY_SOCKET, or empty when the program was not started by systemd.
std::string notifySocketFromEnvironment();

// Sends `message` ("READY=1", "WATCHDOG=1", "STOPPING=1") to `socketPath`: a
// file path, or an abstract name when it begins with '@'. False when the path
// is empty or the datagram could not be sent; nothing else happens then.
bool notifyServiceManager(const std::string& socketPath, std::string_view message);

}  // namespace zol
