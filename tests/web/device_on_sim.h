// The program's device side against the simulated device on a pseudo-terminal:
// the shared state, a recording receiver of events and the device thread, searched,
// started and polling. The one place these tests meet the device thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "device/device_state.h"
#include "device/device_thread.h"
#include "tests/device/recording_events.h"
#include "tools/simulator.h"

namespace zol::test {

class DeviceOnSimulator : public ::testing::Test {
 protected:
  static constexpr uint8_t kSimId = 9;

  // Starts the simulator and the thread, then Search and Start until the first decode.
  void startPolling() {
    using namespace std::chrono_literals;
    sim::SimulatorConfig simConfig;
    simConfig.slaveId = kSimId;
    simulator = std::make_unique<sim::Simulator>(simConfig);
    ASSERT_TRUE(simulator->start()) << simulator->lastError();

    DeviceThreadConfig config;
    config.extraPorts = {simulator->portPath()};
    config.enumeratePorts = [] { return std::vector<std::string>{}; };
    config.timings.beforeScan = 0ms;
    config.timings.holdFoundPort = 1ms;
    config.timings.afterScan = 0ms;
    config.timings.beforeReopen = 1ms;
    config.timings.beforeVersion = 1ms;
    config.timings.turnPause = 20ms;
    // A simulator thread scheduled late on a loaded machine must not be missed.
    config.timings.searchTimeoutMs = 250;
    config.timings.pollTimeoutMs = 300;
    modbus = std::make_unique<TModbus>(state, events, std::move(config));
    modbus->start();

    ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
    SearchRequest search;
    search.portName = simulator->portPath();
    search.preferredId = kSimId;
    state.requestSearch(search);
    ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
    state.requestStart();
    ASSERT_TRUE(waitUntil([&] { return state.status().msSinceDecode.has_value(); }));
  }

  bool waitUntil(const std::function<bool()>& done) { return events.waitUntil(done); }

  bool waitForState(DeviceThreadState wanted) {
    return waitUntil([&] { return state.status().state == wanted; });
  }

  // Waits for two decodes after this call: the second one's poll began after it.
  bool waitForFreshDecode() { return waitForDecodeAfterNow() && waitForDecodeAfterNow(); }

  bool waitForDecodeAfterNow() {
    const auto since = std::chrono::steady_clock::now();
    return waitUntil([&] {
      const auto status = state.status();
      const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - since)
                              .count();
      // The margin covers the rounding of both figures to whole milliseconds.
      return status.msSinceDecode && *status.msSinceDecode + 5 < passed;
    });
  }

  // Declared first, destroyed last: the thread ends before what it reports to.
  DeviceState state;
  testing::RecordingEvents events;
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<TModbus> modbus;
};

}  // namespace zol::test
