// The device thread against the simulated device on a pseudo-terminal, with
// a recording receiver of its events and shortened pauses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "device/device_thread.h"
#include "recording_events.h"
#include "recording_transport.h"
#include "tools/simulator.h"

namespace zol::test {

inline constexpr uint8_t kSimId = 17;
inline constexpr const char* kCheckConnection =
    "Please check the device connection\r\nand restart the program";

inline DeviceTimings fastTimings() {
  using namespace std::chrono_literals;
  DeviceTimings t;
  t.beforeScan = 0ms;
  t.holdFoundPort = 1ms;
  t.afterEachPort = 0ms;
  t.afterScan = 0ms;
  t.beforeReopen = 1ms;
  t.beforeVersion = 1ms;
  t.turnPause = 20ms;
  t.scanTimeoutMs = 100;
  // Long enough for a reply from a simulator thread that a loaded machine
  // (and ThreadSanitizer) schedules late; the search asks the device's id
  // first, so the silent ids cost nothing.
  t.searchTimeoutMs = 250;
  t.pollTimeoutMs = 300;
  return t;
}

class DeviceThreadTest : public ::testing::Test {
 protected:
  void startSimulator(sim::SimulatorConfig config = {}) {
    config.slaveId = kSimId;
    simulator = std::make_unique<sim::Simulator>(config);
    ASSERT_TRUE(simulator->start()) << simulator->lastError();
  }

  void startThread(std::vector<std::string> extraPorts, DeviceTimings timings = fastTimings(),
                   DeviceThreadConfig config = {}) {
    config.extraPorts = std::move(extraPorts);
    config.enumeratePorts = [] { return std::vector<std::string>{}; };
    config.timings = timings;
    config.makeLink = [record = port] {
      return std::make_unique<RtuLink>(std::make_unique<testing::RecordingTransport>(record));
    };
    modbus = std::make_unique<TModbus>(state, events, std::move(config));
    modbus->start();
  }

  // A search with the default line on the port the scan chose (or `portName`),
  // as the window's Search asks for it with the device's id typed in.
  SearchRequest search(std::string portName = {}) {
    SearchRequest request;
    request.portName = portName.empty() ? events.shown().chosenPort : portName;
    request.preferredId = kSimId;
    return request;
  }

  // On failure, what the window showed and what the port saw.
  void TearDown() override {
    if (!HasFailure()) return;
    for (const std::string& line : events.shown().log) std::cerr << "log: " << line << "\n";
    for (const std::string& event : port->copy()) std::cerr << "port: " << event << "\n";
    const DeviceStatus status = state.status();
    std::cerr << "state: " << deviceThreadStateName(status.state)
              << ", last error: " << status.lastError << "\n";
  }

  bool waitForState(DeviceThreadState wanted) {
    return events.waitUntil([&] { return state.status().state == wanted; });
  }

  // Scan, Search and Start, then one decode.
  void reachPolling() {
    ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
    state.requestSearch(search());
    ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
    state.requestStart();
    ASSERT_TRUE(events.waitUntil([&] { return state.status().msSinceDecode.has_value(); }));
  }

  bool waitForRecord(const std::function<bool(const DATA_ZOL&)>& done) {
    return events.waitUntil([&] { return done(state.record()); });
  }

  // Declared first, destroyed last: the thread ends before what it reports to.
  DeviceState state;
  testing::RecordingEvents events;
  std::shared_ptr<testing::PortRecord> port = std::make_shared<testing::PortRecord>();
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<TModbus> modbus;
};

}  // namespace zol::test
