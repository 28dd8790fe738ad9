// The devices sharing the simulated line: what each one holds, and what the
// line carries back when a frame reaches all of them.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/demo_climate.h"
#include "tools/frame_responder.h"
#include "tools/register_map.h"
#include "tools/request_framer.h"
#include "tools/simulator.h"

namespace zol::sim {

// One device of the line and what it alone holds.
struct DeviceOnLine {
  DeviceOnLine(SimulatorConfig own, uint32_t seed);

  const SimulatorConfig config;  // the line's, with this device's id and version text
  uint8_t slaveId;               // the address it answers at; a write can move it
  RegisterMap registers;
  DemoClimate demo;
  std::vector<ReceivedWrite> writes;
  size_t requests = 0;
  Faults faults;
};

// The devices `config` puts on the line, each with a demo of its own.
std::vector<DeviceOnLine> devicesOn(const SimulatorConfig& config);

struct LineAnswer {
  std::vector<Response> replies;      // one per device that answered, in line order
  std::vector<ReceivedWrite> writes;  // the writes applied
};

// Every device hears the frame and decides for itself whether it is for it.
LineAnswer answerOnLine(std::vector<DeviceOnLine>& devices, const RequestFrame& frame);

// The bytes on the line when several replies go out: one after the other, or
// at once, when a 0 bit of either driver wins where both send.
std::vector<uint8_t> lineCarries(const std::vector<Response>& replies, SharedReplies how);

}  // namespace zol::sim
