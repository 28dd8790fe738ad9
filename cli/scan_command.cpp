/*
 * Scans each port in turn. It opens an RtuLink with the command's line settings and lets scanBus
 * report each device and shared id through callbacks. These print to out and flush at once, and
 * the port is closed afterwards. Progress and failures go to err. The exit code depends on whether
 * any port opened and whether any device or shared id turned up.
 */
#include "cli/scan_command.h"

#include "device/bus_scan.h"
#include "device/serial_label.h"
#include "device/serial_ports.h"

namespace zol {
namespace {

std::string deviceLine(const std::string& port, const FoundDevice& device) {
  std::string line = port + " id " + std::to_string(device.id) + ": ";
  // XOR with 0x80 names the id that shares this version request: id 5 gives 133, id 200 gives 72.
  if (!device.versionAsked) {
    // The version request of id N is also the one of id N +/- 128.
    return line + "model unknown (id " + std::to_string(device.id ^ 0x80) + " is on the line too)";
  }
  if (device.model.empty() && device.firmware.empty()) return line + "model unknown";
  line += device.model.empty() ? "model unknown" : device.model;
  if (!device.firmware.empty()) line += ", firmware " + device.firmware;
  return line;
}

}  // namespace

int runScanCommand(const ScanCommand& command, std::FILE* out, std::FILE* err) {
  std::vector<std::string> ports = command.ports;
  if (ports.empty()) {
    // Ports named in the command win; otherwise the injected enumerator, or listSerialPorts when
    // none is set.
    ports = command.enumeratePorts ? command.enumeratePorts() : listSerialPorts();
  }
  if (ports.empty()) {
    std::fprintf(err, "No serial port found.\n");
    return kScanNoPort;
  }
  bool anyOpened = false;
  bool anyFound = false;
  for (const std::string& port : ports) {
    std::unique_ptr<RtuLink> link =
        command.makeLink ? command.makeLink() : std::make_unique<RtuLink>();
    const LineParameters& line = command.line;
    if (link->OpenPort(port, line.baudRate, line.parityCode, line.stopBitsCode, line.dataBits,
                       static_cast<int32_t>(command.timeout.count())) != kLinkOk) {
      std::fprintf(err, "%s: cannot open the port.\n", port.c_str());
      continue;
    }
    anyOpened = true;
    std::fprintf(err, "%s: asking ids 1 to 247 at %s, %lld ms each...\n", port.c_str(),
                 serialLabel(line).c_str(), static_cast<long long>(command.timeout.count()));
    BusScanEvents events;
    events.found = [&](const FoundDevice& device) {
      std::fprintf(out, "%s\n", deviceLine(port, device).c_str());
      std::fflush(out);
    };
    events.shared = [&](uint8_t, const std::string& text) {
      std::fprintf(out, "%s %s\n", port.c_str(), text.c_str());
      std::fflush(out);
    };
    const BusScanResult result = scanBus(*link, {.timeout = command.timeout}, events);
    link->ClosePort();
    if (!result.error.empty()) {
      std::fprintf(err, "%s: %s.\n", port.c_str(), result.error.c_str());
      continue;
    }
    std::fprintf(err, "%s: %zu device(s), %zu address(es) shared.\n", port.c_str(),
                 result.devices.size(), result.sharedIds.size());
    // A port with only shared ids still counts as found and gives kScanFound.
    anyFound = anyFound || !result.devices.empty() || !result.sharedIds.empty();
  }
  if (!anyOpened) return kScanNoPort;
  return anyFound ? kScanFound : kScanNoDevice;
}

}  // namespace zol
