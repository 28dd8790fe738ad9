/*
 * Finds the port a group of devices is on by opening each port in turn with its own RtuLink,
 * scanning either the named ids one by one or the whole range, and closing the link again. A
 * port's answers are kept only when it is picked. The first picked port ends the search, and a
 * port with no picking answer is passed over with its answers dropped.
 */
#include "cli/line_probe.h"

#include <algorithm>
#include <cstdio>

#include "device/bus_scan.h"
#include "device/serial_label.h"
#include "device/serial_ports.h"
#include "link/rtu_link.h"

namespace zol {
namespace {

bool holds(const std::vector<uint8_t>& ids, uint8_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void add(std::vector<uint8_t>& to, const std::vector<uint8_t>& ids) {
  to.insert(to.end(), ids.begin(), ids.end());
}

// The named ids, each asked twice before it counts as silent: a restore
// that took a missed reply for a free address would put two devices there.
ProbedLine askIds(RtuLink& link, const LineProbeOptions& options) {
  ProbedLine line;
  for (const uint8_t id : options.ids) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The scan runs from id to id, so each attempt asks this one id alone.
      const BusScanResult result =
          scanBus(link, {.firstId = id, .lastId = id, .timeout = options.timeout});
      if (result.devices.empty() && result.sharedIds.empty()) continue;
      line.answering.push_back(id);
      add(line.shared, result.sharedIds);
      break;
    }
  }
  return line;
}

ProbedLine askAll(RtuLink& link, const LineProbeOptions& options) {
  ProbedLine line;
  const BusScanResult result = scanBus(link, {.timeout = options.timeout});
  for (const FoundDevice& device : result.devices) line.answering.push_back(device.id);
  // A shared id goes into answering as well, so a caller that checks only answers still sees that
  // something is at that id.
  add(line.answering, result.sharedIds);
  add(line.shared, result.sharedIds);
  return line;
}

}  // namespace

bool ProbedLine::answers(uint8_t id) const {
  return holds(answering, id);
}

bool ProbedLine::isShared(uint8_t id) const {
  return holds(shared, id);
}

ProbedLine probeLine(const LineProbeOptions& options, std::FILE* err) {
  std::vector<std::string> ports = options.ports;
  if (ports.empty()) ports = options.enumeratePorts ? options.enumeratePorts() : listSerialPorts();
  ProbedLine none;
  for (const std::string& port : ports) {
    RtuLink link;
    const LineParameters& p = options.line;
    // The probe's per-id timeout is also given to the link as its own timeout when the port opens.
    if (link.OpenPort(port, p.baudRate, p.parityCode, p.stopBitsCode, p.dataBits,
                      static_cast<int32_t>(options.timeout.count())) != kLinkOk) {
      std::fprintf(err, "%s: cannot open the port.\n", port.c_str());
      continue;
    }
    // Set on the fallback result, so that when nothing is picked a caller can still tell no port
    // opened from no device answered.
    none.anyPortOpened = true;
    std::fprintf(err, "%s: asking %s at %s...\n", port.c_str(),
                 options.ids.empty() ? "ids 1 to 247" : "the devices' ids", serialLabel(p).c_str());
    ProbedLine line = options.ids.empty() ? askAll(link, options) : askIds(link, options);
    link.ClosePort();
    // Sorted and deduplicated here, whichever way the ids were asked, to keep the rising order
    // ProbedLine promises.
    std::sort(line.answering.begin(), line.answering.end());
    line.answering.erase(std::unique(line.answering.begin(), line.answering.end()),
                         line.answering.end());
    std::sort(line.shared.begin(), line.shared.end());
    line.shared.erase(std::unique(line.shared.begin(), line.shared.end()), line.shared.end());
    // For example, ids {3, 7} with picking {3}: a port where only 7 answers is passed over and the
    // next port is tried.
    const bool picked = options.ids.empty()
                            ? !line.answering.empty()
                            : std::any_of(options.picking.begin(), options.picking.end(),
                                          [&](uint8_t id) { return line.answers(id); });
    if (!picked) continue;
    line.port = port;
    line.anyPortOpened = true;
    return line;
  }
  return none;
}

}  // namespace zol
