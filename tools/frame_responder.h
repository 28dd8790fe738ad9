// What the device sends back for one request frame, with the faults a real
// line has applied on the way.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/register_map.h"
#include "tools/request_framer.h"
#include "tools/simulator.h"

namespace zol::sim {

struct ExceptionRange {
  uint16_t first, last;
  uint8_t code;
};

struct Faults {
  bool silent = false;
  std::optional<ExceptionRange> exceptions;
  int corrupt = 0;
  bool garbled = false;  // every reply with a bad check
  int late = 0;
  std::chrono::milliseconds lateBy{0};
  int wrongFunction = 0;
};

struct Response {
  std::vector<uint8_t> bytes;
  // When the first byte may go out: the request's end, the turnaround and any delay.
  Clock::time_point notBefore;
  std::optional<ReceivedWrite> write;
};

struct FrameOutcome {
  // The frame was for this device and its check fitted.
  bool addressed = false;
  // Nothing when the device stays silent.
  std::optional<Response> response;
};

// Applies a write to `registers` when the device takes it, and uses up one
// count of each one-shot fault that shapes the reply. `slaveId` is the
// device's address: like a real slave, it answers a write of its address
// register from the old address and every later request at the new one,
// unless `config.addressAtPowerUp` leaves the move to its next power-up.
FrameOutcome respondToFrame(const RequestFrame& frame, const SimulatorConfig& config,
                            uint8_t& slaveId, RegisterMap& registers, Faults& faults);

}  // namespace zol::sim
