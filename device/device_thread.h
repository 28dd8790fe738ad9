// The device thread: the program's only Modbus master. It scans the ports,
// finds the device on Search, reads its version, and after Start polls the
// sixteen register blocks about once a second and performs queued writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_host.h"
#include "device/device_state.h"
#include "device/register_image.h"
#include "link/rtu_link.h"

namespace zol {

// Pauses of the thread; the defaults are the device's pace, tests shrink them.
struct DeviceTimings {
  std::chrono::milliseconds beforeScan{1000};
  std::chrono::milliseconds holdFoundPort{500};
  std::chrono::milliseconds afterEachPort{5};
  std::chrono::milliseconds afterScan{500};
  std::chrono::milliseconds beforeReopen{200};
  std::chrono::milliseconds beforeVersion{50};
  std::chrono::milliseconds turnPause{1000};
  int32_t scanTimeoutMs = 100;
  int32_t searchTimeoutMs = 250;
  int32_t pollTimeoutMs = 1000;
};

struct DeviceThreadConfig {
  // Probed first, in order (--port NAME ...).
  std::vector<std::string> extraPorts;
  // The machine's serial devices; at most 256 names are probed in all.
  std::function<std::vector<std::string>()> enumeratePorts;
  DeviceTimings timings;
  // Builds the link; tests may hand in another transport.
  std::function<std::unique_ptr<RtuLink>()> makeLink;
};

class TModbus {
 public:
  TModbus(DeviceState& state, DeviceHost& host, DeviceThreadConfig config);
  ~TModbus();  // asks the thread to stop, joins it, closes the port
  TModbus(const TModbus&) = delete;
  TModbus& operator=(const TModbus&) = delete;

  void start();
  void stop();  // idempotent; returns when the thread has ended

 private:
  void Execute();
  // ... the implementation's own steps

  DeviceState& state_;
  DeviceHost& host_;
  DeviceThreadConfig config_;
  std::thread thread_;
};

}  // namespace zol
