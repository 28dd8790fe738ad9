/*
 * Decides at each step whether to search the next port, wait, or rescan, based on the device
 * thread's state. nextPort_ walks the port list, and retryAt_ holds the deadline of a pause under
 * way.
 */
#include "core/auto_connect.h"

namespace zol {

AutoAction AutoConnect::waitThenRescan(Clock::time_point now, std::string why) {
  AutoAction action;
  // The first call only arms the pause and logs. A call after the deadline resets to the first
  // port and asks for a rescan. A 5000 ms pause logs "5 s"; 1500 ms rounds up to "2 s".
  if (!retryAt_) {
    retryAt_ = now + retryPause_;
    const auto seconds = (retryPause_.count() + 999) / 1000;
    action.logLine = std::move(why) + "; trying again in " + std::to_string(seconds) + " s";
    return action;
  }
  if (now < *retryAt_) return action;
  retryAt_.reset();
  nextPort_ = 0;
  action.kind = AutoAction::kRescan;
  return action;
}

AutoAction AutoConnect::step(Clock::time_point now, const DeviceStatus& status, bool requestPending,
                             const std::vector<std::string>& ports) {
  if (requestPending) return {};
  switch (status.state) {
    case DeviceThreadState::kWaitingForSearch:
    case DeviceThreadState::kEnded:
      if (retryAt_ || nextPort_ >= ports.size()) {
        return waitThenRescan(now, ports.empty() ? "No serial port found" : "No device answered");
      } else {
        AutoAction action;
        action.kind = AutoAction::kSearch;
        action.portName = ports[nextPort_++];
        return action;
      }
    case DeviceThreadState::kPolling:
      nextPort_ = 0;
      if (status.silentPolls > 0) return waitThenRescan(now, "The device does not answer");
      retryAt_.reset();
      return {};
    default:
      return {};
  }
}

}  // namespace zol
