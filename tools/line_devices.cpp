/*
 * Builds one DeviceOnLine per configured device, each with its own copy of the config, registers,
 * faults, write log and demo seed. For each frame, answerOnLine lets every device judge it through
 * respondToFrame and collects the replies in line order, and lineCarries merges those replies into
 * the bytes the master would read.
 */
#include "tools/line_devices.h"

#include <random>

namespace zol::sim {

DeviceOnLine::DeviceOnLine(SimulatorConfig own, uint32_t seed)
    : config(std::move(own)),
      slaveId(config.slaveId),
      registers(RegisterMap::deviceDefaults(config.slaveId)),
      demo(seed) {}

std::vector<DeviceOnLine> devicesOn(const SimulatorConfig& config) {
  std::vector<SimulatedDevice> wanted = config.devices;
  // With no devices listed, the line holds a single device at the config's own slave id and
  // version text.
  if (wanted.empty()) wanted.push_back({config.slaveId, std::nullopt});
  std::random_device seeds;
  std::vector<DeviceOnLine> devices;
  devices.reserve(wanted.size());
  for (const SimulatedDevice& device : wanted) {
    SimulatorConfig own = config;
    own.slaveId = device.slaveId;
    if (device.versionText) own.versionText = *device.versionText;
    devices.emplace_back(std::move(own), seeds());
  }
  return devices;
}

LineAnswer answerOnLine(std::vector<DeviceOnLine>& devices, const RequestFrame& frame) {
  LineAnswer answer;
  for (DeviceOnLine& device : devices) {
    FrameOutcome outcome =
        respondToFrame(frame, device.config, device.slaveId, device.registers, device.faults);
    // A device that stays silent still counts the request as addressed to it, but it adds no
    // reply.
    if (!outcome.addressed) continue;
    ++device.requests;
    if (!outcome.response) continue;
    if (outcome.response->write) {
      device.writes.push_back(*outcome.response->write);
      answer.writes.push_back(*outcome.response->write);
    }
    answer.replies.push_back(std::move(*outcome.response));
  }
  return answer;
}

std::vector<uint8_t> lineCarries(const std::vector<Response>& replies, SharedReplies how) {
  std::vector<uint8_t> line;
  for (const Response& reply : replies) {
    // Overlapping replies are ANDed byte by byte from their start, so a 0 bit wins; a longer
    // reply's extra bytes go out unchanged. For example, 0x0F and 0x3C give 0x0C.
    if (how == SharedReplies::kOneAfterOther || line.empty()) {
      line.insert(line.end(), reply.bytes.begin(), reply.bytes.end());
      continue;
    }
    for (size_t k = 0; k < reply.bytes.size(); ++k) {
      if (k < line.size()) {
        line[k] &= reply.bytes[k];
      } else {
        line.push_back(reply.bytes[k]);
      }
    }
  }
  return line;
}

}  // namespace zol::sim
