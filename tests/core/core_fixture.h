// A core against the simulated device on a pseudo-terminal, with short
// pauses, a free HTTP port and a settings file in a temporary folder; and a
// listener that records what a face would be told.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "tests/device/fake_sysfs.h"
#include "tools/simulator.h"

namespace zol::testing {

class RecordingListener : public CoreListener {
 public:
  void logLine(const std::string& line) override {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
  }
  void serialLabel(const std::string& text) override {
    std::lock_guard lock(mutex_);
    label_ = text;
  }
  void serialParametersChanged(const LineParameters& line) override {
    std::lock_guard lock(mutex_);
    line_ = line;
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  bool logHas(const std::string& line) const {
    const auto all = log();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::string label() const {
    std::lock_guard lock(mutex_);
    return label_;
  }
  LineParameters line() const {
    std::lock_guard lock(mutex_);
    return line_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::string label_;
  LineParameters line_;
};

// Polls `done` until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline DeviceTimings quickTimings() {
  using namespace std::chrono_literals;
  DeviceTimings t;
  t.beforeScan = 0ms;
  t.holdFoundPort = 0ms;
  t.afterEachPort = 0ms;
  t.afterScan = 0ms;
  t.beforeReopen = 1ms;
  t.beforeVersion = 1ms;
  t.turnPause = 20ms;
  // A simulator thread scheduled late on a loaded machine must not be
  // missed: a missed search costs a "trying again" and 5 s.
  t.searchTimeoutMs = 250;
  t.pollTimeoutMs = 300;
  return t;
}

class CoreTest : public ::testing::Test {
 protected:
  static constexpr uint8_t kSimId = 17;

  void startSimulator() {
    sim::SimulatorConfig config;
    config.slaveId = kSimId;
    simulator = std::make_unique<sim::Simulator>(config);
    ASSERT_TRUE(simulator->start()) << simulator->lastError();
  }

  CoreOptions options(std::vector<std::string> ports) {
    CoreOptions o;
    o.httpPort = 0;
    o.settingsFile = dir.path() / "settings.INI";
    o.webFolder = dir.path();
    o.echoLogToStdout = false;
    o.device.extraPorts = std::move(ports);
    o.device.enumeratePorts = [] { return std::vector<std::string>{}; };
    o.device.timings = quickTimings();
    o.closeWait = std::chrono::milliseconds(300);
    o.retryPause = std::chrono::milliseconds(200);
    return o;
  }

  void startCore(CoreOptions o, bool ownTimer = false) {
    core = std::make_unique<Core>(std::move(o));
    core->subscribe(listener);
    std::string error;
    ASSERT_TRUE(core->startUp(error, ownTimer)) << error;
  }

  bool waitForState(DeviceThreadState wanted) {
    return eventually([&] { return core->state().status().state == wanted; });
  }

  // With no port the device thread reports so and ends. A tick takes its
  // error, so that a late scan cannot come between what a test does and what
  // it checks at the next tick (an error cancels a browser launch, say).
  void takeTheNoPortError() {
    ASSERT_TRUE(waitForState(DeviceThreadState::kEnded));
    core->tick();
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const std::string& line : listener.log()) std::cerr << "log: " << line << "\n";
  }

  TempDir dir;
  RecordingListener listener;
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<Core> core;  // last: it stops before what it reports to
};

}  // namespace zol::testing
