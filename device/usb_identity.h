// Following a USB serial adapter that comes back under another tty name.
#pragma once

#include <optional>
#include <string>

namespace zol {

// The identity of the USB device behind tty `ttyName` (such as "ttyUSB0"),
// read from `sysfsRoot`/class/tty: vendor, product and serial number, or
// vendor, product and port path when the adapter has no serial number.
// Empty when the tty is not on USB.
std::optional<std::string> usbIdentity(const std::string& sysfsRoot, const std::string& ttyName);

// The first tty (by name) whose USB identity is `identity`.
std::optional<std::string> findTtyByUsbIdentity(const std::string& sysfsRoot,
                                                const std::string& identity);

}  // namespace zol
