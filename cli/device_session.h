// The device for a command that runs once and ends (an export, an import):
// the device thread on its own, without the site, searching the given ports
// in turn (the machine's own when none is given) until a device answers, then
// polling it until one whole poll has been decoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/device_events.h"
#include "device/device_state.h"
#include "device/device_thread.h"

namespace zol {

struct DeviceSessionOptions {
  std::vector<std::string> ports;  // searched in this order; empty: the machine's ports
  uint8_t id = 0;                  // 0: ids 1 to 247
  LineParameters line;
  DeviceThreadConfig device;  // its extraPorts and enumeratePorts are set from `ports`
  // How long the first whole poll may take once the device has answered.
  std::chrono::milliseconds firstReadWait{30000};
};

class DeviceSession : private DeviceEvents {
 public:
  explicit DeviceSession(DeviceSessionOptions options);
  ~DeviceSession() override;  // stops the device thread and closes the port
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Finds the device and reads it whole. False and `error` when no port
  // opens, no device answers, or it does not answer every block.
  bool connect(std::string& error);

  DeviceState& state() { return state_; }
  uint8_t slaveId() const;
  std::string portName() const;

 private:
  void portFound(const std::string& name) override;
  void portScanEnded() override;
  // Waits until the device thread's state is one of `states`; false at the deadline.
  bool waitForState(const std::vector<DeviceThreadState>& states,
                    std::chrono::steady_clock::time_point deadline);

  DeviceSessionOptions options_;
  DeviceState state_;
  std::unique_ptr<TModbus> modbus_;
  std::mutex mutex_;
  std::vector<std::string> found_;  // ports that opened, in the scan's order
  bool scanEnded_ = false;
};

}  // namespace zol
