// One stored reading: the device it came from, the time of its decode and the
// values the device sent.
#pragma once

#include <cstdint>

#include "base/device_key.h"

namespace zol {

// A relay's state in the history: on, off, or not in use.
enum class RelayState : int8_t { kUnused = -1, kOff = 0, kOn = 1 };

// A relay column as stored (-1 not in use, 0 off, 1 on).
inline RelayState relayOf(int64_t stored) {
  return stored > 0 ? RelayState::kOn : stored == 0 ? RelayState::kOff : RelayState::kUnused;
}

struct Reading {
  int64_t timeMs = 0;       // ms since the epoch
  int32_t temperature = 0;  // tenths, as the device sends them
  int32_t humidity = 0;     // tenths of a percent
  RelayState relay1 = RelayState::kUnused;
  RelayState relay2 = RelayState::kUnused;
  // Last, so that a reading spelled without it belongs to no known device
  // (as the synthetic histories do, for whichever device is adopted).
  DeviceKey device{};
};

}  // namespace zol
