// The machine's serial devices, as the port scan probes them.
#pragma once

#include <string>
#include <vector>

namespace zol {

// Device paths of on-board ports, USB adapters and the like under `devDir`
// (ttyS*, ttyUSB*, ttyACM*, ttyAMA*, rfcomm*), sorted so ttyS2 comes before
// ttyS10. On Windows the ports the system lists under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM ("COM3"), in the same order; `devDir`
// is not used there.
std::vector<std::string> listSerialPorts(const std::string& devDir = "/dev");

// The names the port scan probes: `extra` first, in order, then the
// enumerated ones; no name twice, at most `limit` in all.
std::vector<std::string> portsToProbe(const std::vector<std::string>& extra,
                                      const std::vector<std::string>& enumerated, size_t limit);

// True when `name` is a terminal device a serial port can be (it exists, is a
// character device and, unless another program holds it, answers as a
// terminal; on Windows: a communications device that opens, or that another
// program holds); false and a message for the user otherwise.
bool isSerialDevice(const std::string& name, std::string& message);

// Orders names by their text, with runs of digits compared as numbers.
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace zol
