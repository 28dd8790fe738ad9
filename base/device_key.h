// Which device a thing belongs to: the line it hangs on and its Modbus
// address there. Many devices share one line, and ids repeat across lines,
// so everything kept per device is keyed by both.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace zol {

struct DeviceKey {
  // The line's name as the program opens it ("/dev/ttyUSB0", "COM3"); empty
  // together with id 0: no known device.
  std::string line;
  uint8_t id = 0;  // the slave id, 1 to 247

  friend bool operator==(const DeviceKey&, const DeviceKey&) = default;
  friend std::strong_ordering operator<=>(const DeviceKey&, const DeviceKey&) = default;
};

// For logs: "/dev/ttyUSB0 id 5".
inline std::string deviceKeyText(const DeviceKey& device) {
  if (device.line.empty() && device.id == 0) return "no known device";
  return device.line + " id " + std::to_string(device.id);
}

}  // namespace zol
