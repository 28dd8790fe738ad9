// The identity of a USB serial adapter as Windows names it in a device
// instance id, in the form usbIdentity() gives on Linux.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zol {

// "USB\VID_0403&PID_6001\A1B2C3" -> "0403:6001 serial A1B2C3". When the
// device has no serial number Windows makes up an instance from the hub
// port ("5&2f0d3f2a&0&2"): "1a86:7523 at 5&2f0d3f2a&0&2", as Linux names
// the port path. FTDI's driver writes "FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000".
// Empty for an id without vendor and product, and for one interface of a
// composite device ("&MI_00"), whose parent device carries the identity.
std::optional<std::string> usbIdentityOfInstanceId(std::string_view instanceId);

}  // namespace zol
