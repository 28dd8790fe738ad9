// How the server finds its device with nobody to press a button: each port of
// the scan in turn, the first device that answers, polling at once; when no
// port has one, or the device falls silent, another scan 5 s later. A pure
// decision from the device thread's status, so it is tested without a line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "device/device_state.h"

namespace zol {

struct AutoAction {
  enum Kind { kNone, kSearch, kRescan } kind = kNone;
  std::string portName;  // kSearch
  std::string logLine;   // to be logged, may be empty
};

class AutoConnect {
 public:
  using Clock = std::chrono::steady_clock;
  explicit AutoConnect(std::chrono::milliseconds retryPause) : retryPause_(retryPause) {}

  // `requestPending`: a search or scan was asked for and not yet taken.
  AutoAction step(Clock::time_point now, const DeviceStatus& status, bool requestPending,
                  const std::vector<std::string>& ports);

 private:
  AutoAction waitThenRescan(Clock::time_point now, std::string why);

  std::chrono::milliseconds retryPause_;
  size_t nextPort_ = 0;
  std::optional<Clock::time_point> retryAt_;
};

}  // namespace zol
