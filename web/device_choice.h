// Which device of the line a per-device document is about: "id=N" in the
// query string, for GET and POST alike (a POST's body stays its own), and
// without one the default device, the one the search found at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "device/device_state.h"
#include "http/request.h"

namespace zol {

struct DeviceChoice {
  uint8_t device = 0;  // 0: the default device
  // Set when the query names no device of the line: 400 for an id that is
  // none, 404 for one not polled.
  std::optional<Reply> refusal;
};

DeviceChoice chooseDevice(std::string_view query, const DeviceState& state);

}  // namespace zol
