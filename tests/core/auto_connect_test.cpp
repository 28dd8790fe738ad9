/*
 * Drives AutoConnect::step by hand with a fake clock, a device status and a port list, and checks
 * which action it returns: a search on the next port, nothing, or a rescan once the pause given to
 * its constructor (5 s here) has passed. The fixture's step() only varies the state, the pending
 * flag and the silent poll count. Each test therefore reads as a sequence of states the device
 * thread would report.
 */
#include "core/auto_connect.h"

#include <gtest/gtest.h>

namespace zol {
namespace {

using namespace std::chrono_literals;

// Builds a status with only the two fields these tests vary; the rest keep their defaults.
DeviceStatus statusOf(DeviceThreadState state, int silentPolls = 0) {
  DeviceStatus status;
  status.state = state;
  status.silentPolls = silentPolls;
  return status;
}

class AutoConnectTest : public ::testing::Test {
 protected:
  // `pending` tells step that an earlier request has not been taken yet, which must hold back a
  // new one.
  AutoAction step(DeviceThreadState state, bool pending = false, int silent = 0) {
    return autoConnect.step(now, statusOf(state, silent), pending, ports);
  }

  AutoConnect autoConnect{5s};
  // Starts at the clock's epoch; time moves only when a test adds to `now`.
  AutoConnect::Clock::time_point now{};
  std::vector<std::string> ports{"/dev/ttyUSB0", "/dev/ttyS0"};
};

TEST_F(AutoConnectTest, SearchesEachPortInTurnThenWaitsAndScansAgain) {
  EXPECT_EQ(step(DeviceThreadState::kScanning).kind, AutoAction::kNone);
  AutoAction a = step(DeviceThreadState::kWaitingForSearch);
  EXPECT_EQ(a.kind, AutoAction::kSearch);
  EXPECT_EQ(a.portName, "/dev/ttyUSB0");
  // Nothing more while the request waits to be taken or the search runs.
  EXPECT_EQ(step(DeviceThreadState::kWaitingForSearch, true).kind, AutoAction::kNone);
  EXPECT_EQ(step(DeviceThreadState::kSearching).kind, AutoAction::kNone);

  a = step(DeviceThreadState::kEnded);  // no device on the first port
  EXPECT_EQ(a.kind, AutoAction::kSearch);
  EXPECT_EQ(a.portName, "/dev/ttyS0");

  a = step(DeviceThreadState::kEnded);  // nor on the second
  EXPECT_EQ(a.kind, AutoAction::kNone);
  EXPECT_EQ(a.logLine, "No device answered; trying again in 5 s");
  // 4900 ms after the round ended is still inside the 5 s pause. The next 100 ms reaches it
  // exactly, so the rescan comes as soon as the pause ends.
  now += 4900ms;
  a = step(DeviceThreadState::kEnded);
  EXPECT_EQ(a.kind, AutoAction::kNone);
  EXPECT_TRUE(a.logLine.empty());  // logged once a round
  now += 100ms;
  EXPECT_EQ(step(DeviceThreadState::kEnded).kind, AutoAction::kRescan);

  // After the new scan the first port comes first again.
  EXPECT_EQ(step(DeviceThreadState::kScanning).kind, AutoAction::kNone);
  a = step(DeviceThreadState::kWaitingForSearch);
  EXPECT_EQ(a.kind, AutoAction::kSearch);
  EXPECT_EQ(a.portName, "/dev/ttyUSB0");
}

TEST_F(AutoConnectTest, NoPortAtAllIsSaidAndRetried) {
  ports.clear();
  const AutoAction a = step(DeviceThreadState::kEnded);
  EXPECT_EQ(a.logLine, "No serial port found; trying again in 5 s");
  now += 5s;
  EXPECT_EQ(step(DeviceThreadState::kEnded).kind, AutoAction::kRescan);
}

// A polling device that falls silent is searched for again, unless it
// answers again within the pause.
TEST_F(AutoConnectTest, ASilentDeviceIsSearchedForAgain) {
  EXPECT_EQ(step(DeviceThreadState::kPolling).kind, AutoAction::kNone);
  // The first silent poll already starts the pause and logs it.
  AutoAction a = step(DeviceThreadState::kPolling, false, 1);
  EXPECT_EQ(a.logLine, "The device does not answer; trying again in 5 s");
  now += 2s;
  // An answer within the pause (silentPolls back to 0) cancels it, so even 12 s after the silence
  // no rescan comes.
  EXPECT_EQ(step(DeviceThreadState::kPolling, false, 0).kind, AutoAction::kNone);
  now += 10s;
  EXPECT_EQ(step(DeviceThreadState::kPolling, false, 0).kind, AutoAction::kNone);

  EXPECT_FALSE(step(DeviceThreadState::kPolling, false, 1).logLine.empty());
  now += 5s;
  // Silent again, the device is rescanned once the full 5 s have passed since this silence began.
  EXPECT_EQ(step(DeviceThreadState::kPolling, false, 2).kind, AutoAction::kRescan);
}

TEST_F(AutoConnectTest, ALostPortIsLeftToTheDeviceThread) {
  EXPECT_EQ(step(DeviceThreadState::kReconnecting).kind, AutoAction::kNone);
  now += 60s;
  EXPECT_EQ(step(DeviceThreadState::kReconnecting).kind, AutoAction::kNone);
}

}  // namespace
}  // namespace zol
