// The device thread against the simulated device on a pseudo-terminal, with
// a recording receiver of its events and shortened pauses.
#include "device/device_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>

#include "device_thread_fixture.h"
#include "fake_sysfs.h"
#include "tests/device/setting_writes.h"

namespace zol {
namespace {

using namespace std::chrono_literals;
using test::DeviceThreadTest;
using test::fastTimings;
using test::kCheckConnection;
using test::kSimId;
using testing::PortRecord;
using testing::RecordingEvents;
using testing::RecordingTransport;

TEST_F(DeviceThreadTest, ScanSearchVersionStartPollWriteStop) {
  startSimulator();
  simulator->setInputRegister(0, 0xFF38);
  simulator->setHoldingRegister(125, 2);
  simulator->setHoldingRegister(2030, 12);
  startThread({simulator->portPath(), "/dev/zol-no-such-port"});

  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  auto c = events.shown();
  EXPECT_EQ(c.ports, std::vector<std::string>{simulator->portPath()});
  EXPECT_EQ(c.chosenPort, simulator->portPath());
  EXPECT_EQ(c.label, "19200,Even,8,1");
  EXPECT_EQ(c.gaugeMin, 1);
  EXPECT_EQ(c.gaugeMax, 256);
  EXPECT_TRUE(c.searchEnabled);
  EXPECT_TRUE(events.logHas("1 port(s) found"));
  EXPECT_FALSE(port->isOpen);

  state.requestSearch(search());
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
  c = events.shown();
  EXPECT_EQ(c.ids, std::vector<std::string>{"17"});
  EXPECT_EQ(c.gaugeMax, 247);
  EXPECT_EQ(c.gaugeProgress, 1);  // progress 0, kept within 1..247
  EXPECT_FALSE(c.searchEnabled);
  EXPECT_TRUE(c.startEnabled);
  for (const char* line :
       {"Search for connected devices...", "1 device(s) found", "ZOL-TH v2.14\r\nZOL-2R display",
        "\r\"\"\"\"Press 'Start' button for setting device"}) {
    EXPECT_TRUE(events.logHas(line)) << line;
  }
  DATA_ZOL record = state.record();
  EXPECT_EQ(record.firmware, "ZOL-TH v2.14");
  EXPECT_EQ(record.model, "ZOL-2R display");
  EXPECT_EQ(state.status().slaveId, kSimId);
  EXPECT_EQ(state.status().portName, simulator->portPath());

  state.requestStart();
  ASSERT_TRUE(events.waitUntil([&] { return state.status().msSinceDecode.has_value(); }));
  record = state.record();
  EXPECT_EQ(record.temperature, -200);
  EXPECT_EQ(record.display_mode, 2);
  EXPECT_EQ(record.offset, 12);
  EXPECT_EQ(record.firmware, "ZOL-TH v2.14");
  EXPECT_EQ(state.status().state, DeviceThreadState::kPolling);

  // Three quick writes: each reaches the device once, in order.
  for (int32_t value : {-5, 7, 9}) {
    ASSERT_EQ(state.submitWrite(changeOf("offset", value), WriteSource::kSite).result,
              SubmitResult::kQueued);
  }
  ASSERT_TRUE(simulator->waitForWrites(3, 10s));
  const auto writes = simulator->writeLog();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].slaveId, kSimId);
  EXPECT_EQ(writes[0].registerAddress, 2030);
  EXPECT_EQ(writes[0].value, 0xFFFB);
  EXPECT_EQ(writes[1].value, 7);
  EXPECT_EQ(writes[2].value, 9);
  ASSERT_TRUE(waitForRecord([](const DATA_ZOL& r) { return r.offset == 9; }));

  modbus->stop();
  EXPECT_TRUE(modbus->finished());
  EXPECT_EQ(state.status().state, DeviceThreadState::kEnded);
  EXPECT_FALSE(port->isOpen);
  EXPECT_FALSE(port->openedWhileOpen);
}

TEST_F(DeviceThreadTest, NoPortEndsTheWork) {
  startThread({"/dev/zol-no-such-port"});
  ASSERT_TRUE(waitForState(DeviceThreadState::kEnded));
  EXPECT_TRUE(events.logHas("0 port(s) found"));
  EXPECT_TRUE(events.logHas(kCheckConnection));
  std::string error = "untouched";
  EXPECT_TRUE(state.takeError(error));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(events.shown().searchEnabled);
  EXPECT_EQ(state.status().state, DeviceThreadState::kEnded);
}

TEST_F(DeviceThreadTest, NoDeviceEndsTheSearchWithThePortClosed) {
  startSimulator();
  simulator->setSilent(true);
  DeviceTimings timings = fastTimings();
  timings.searchTimeoutMs = 5;
  startThread({simulator->portPath()}, timings);
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  SearchRequest inOrder = search();
  inOrder.preferredId = 0;
  state.requestSearch(inOrder);
  ASSERT_TRUE(events.waitUntil(
      [&] {
        return events.logHas(kCheckConnection) && state.status().state == DeviceThreadState::kEnded;
      },
      60s));
  EXPECT_TRUE(events.logHas(kCheckConnection));
  EXPECT_FALSE(events.logHas("1 device(s) found"));
  EXPECT_TRUE(events.shown().ids.empty());
  EXPECT_FALSE(events.shown().searchEnabled);
  EXPECT_EQ(state.status().lastError, "");
  // One eight-byte probe for every id from 1 to 247, and none beyond. The
  // simulator reads the line on a thread of its own and may still be behind.
  ASSERT_TRUE(events.waitUntil([&] { return simulator->receivedBytes().size() >= 247u * 8; }));
  const auto received = simulator->receivedBytes();
  ASSERT_EQ(received.size(), 247u * 8);
  EXPECT_EQ(received[0], 1);
  EXPECT_EQ(received[246 * 8], 247);
  EXPECT_FALSE(port->isOpen);
}

TEST_F(DeviceThreadTest, SearchOnAPortThatDoesNotOpen) {
  startSimulator();
  startThread({simulator->portPath()});
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  // A name typed into the port list, which the scan never saw.
  state.requestSearch(search("/dev/zol-typed-name"));
  ASSERT_TRUE(events.waitUntil([&] {
    const DeviceStatus status = state.status();
    return status.state == DeviceThreadState::kEnded && status.lastError == "Error open port !!!";
  }));
  EXPECT_EQ(port->copy().back(), "open failed /dev/zol-typed-name");

  // The thread is still there: a search on the right port finds the device.
  state.requestSearch(search());
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
  EXPECT_EQ(state.status().slaveId, kSimId);
}

TEST_F(DeviceThreadTest, FailingBlockKeepsItsBytesAndTheRestIsFresh) {
  startSimulator();
  simulator->setHoldingRegister(125, 1);
  simulator->setHoldingRegister(2015, 33);
  startThread({simulator->portPath()});
  reachPolling();
  ASSERT_TRUE(waitForRecord([](const DATA_ZOL& r) { return r.offset == 33; }));

  simulator->setExceptionRange(2015, 2021);
  simulator->setHoldingRegister(2015, 44);
  simulator->setInputRegister(0, 123);
  ASSERT_TRUE(waitForRecord([](const DATA_ZOL& r) { return r.temperature == 123; }));
  EXPECT_EQ(state.record().offset, 33);
  EXPECT_EQ(state.status().lastError, "Error read SET_2015_2021 register !!!");
  EXPECT_EQ(state.status().state, DeviceThreadState::kPolling);
}

TEST_F(DeviceThreadTest, WriteBeforeSearchFailsAndIsNotRepeated) {
  startSimulator();
  startThread({simulator->portPath()});
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  state.submitWrite(changeOf("offset", 1, 0), WriteSource::kSite, false);
  std::string error;
  ASSERT_TRUE(events.waitUntil([&] { return state.takeError(error); }));
  EXPECT_EQ(error, "Error write register !!!");
  EXPECT_EQ(state.queuedWrites(), 0u);

  // After the search and before Start a write goes through.
  state.requestSearch(search());
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
  state.submitWrite(changeOf("offset", 2, 0), WriteSource::kSite, false);
  ASSERT_TRUE(simulator->waitForWrites(1, 10s));
  EXPECT_EQ(simulator->writeLog().front().value, 2);
  EXPECT_FALSE(state.takeError(error));
}

// A write queued while the poll reads its blocks goes out right after them;
// when the device refuses it the message names the register.
TEST_F(DeviceThreadTest, WriteDuringThePollFailsWithItsRegister) {
  startSimulator();
  simulator->setExceptionRange(1004, 1004);  // written, never read
  DeviceTimings timings = fastTimings();
  timings.pollTimeoutMs = 2000;
  startThread({simulator->portPath()}, timings);
  reachPolling();

  // Hold the next reply back: the poll is then in the middle of its reads.
  const size_t before = simulator->requestCount();
  simulator->delayNextReplies(1, 500ms);
  ASSERT_TRUE(events.waitUntil([&] { return simulator->requestCount() > before; }));
  state.submitWrite(changeOf("usb_bdrate", 3), WriteSource::kSite, false);
  ASSERT_TRUE(events.waitUntil([&] { return state.queuedWrites() == 0; }));
  ASSERT_TRUE(events.waitUntil(
      [&] { return state.status().lastError == "Error write 1004 register !!!"; }));
  EXPECT_EQ(state.status().state, DeviceThreadState::kPolling);
}

TEST_F(DeviceThreadTest, SecondSearchClosesThePortFirst) {
  startSimulator();
  startThread({simulator->portPath()});
  reachPolling();
  state.requestSearch(search());
  ASSERT_TRUE(events.waitUntil([&] {
    const auto log = events.shown().log;
    return std::count(log.begin(), log.end(), "1 device(s) found") == 2;
  }));
  ASSERT_TRUE(waitForState(DeviceThreadState::kPolling));
  EXPECT_FALSE(port->openedWhileOpen);
  EXPECT_FALSE(modbus->finished());
}

TEST_F(DeviceThreadTest, UnplugAndReplugResumesPolling) {
  startSimulator();
  startThread({simulator->portPath()});
  reachPolling();

  simulator->unplug();
  ASSERT_TRUE(waitForState(DeviceThreadState::kReconnecting));
  EXPECT_EQ(state.status().lastError, "Port lost, reconnecting !!!");
  // Writes made meanwhile wait for the port.
  state.submitWrite(changeOf("offset", 3, 0), WriteSource::kSite, false);

  ASSERT_TRUE(simulator->replug());
  ASSERT_TRUE(events.waitForLog("Port reconnected"));
  ASSERT_TRUE(simulator->waitForWrites(1, 10s));
  EXPECT_EQ(simulator->writeLog().front().value, 3);
  simulator->setInputRegister(0, 321);
  ASSERT_TRUE(waitForRecord([](const DATA_ZOL& r) { return r.temperature == 321; }));
  EXPECT_EQ(state.status().state, DeviceThreadState::kPolling);
}

// The adapter comes back under another name: the thread finds it by its USB
// identity. Here the tty names are links to the simulator's port.
TEST_F(DeviceThreadTest, UnpluggedAdapterIsFollowedToItsNewName) {
  startSimulator();
  testing::TempDir dev;
  testing::FakeSysfsTree sysfs;
  const auto adapter = sysfs.addUsbDevice("1-1", "0403", "6001", "A1B2C3", "1");
  sysfs.attach("ttyUSB0", adapter / "1-1:1.0/ttyUSB0");
  const std::string oldName = (dev.path() / "ttyUSB0").string();
  const std::string newName = (dev.path() / "ttyUSB1").string();
  std::filesystem::create_symlink(simulator->portPath(), oldName);

  DeviceThreadConfig config;
  config.sysfsRoot = sysfs.root().string();
  config.devDir = dev.path().string();
  startThread({oldName}, fastTimings(), config);
  reachPolling();

  std::filesystem::remove(oldName);
  sysfs.detach("ttyUSB0");
  simulator->unplug();
  ASSERT_TRUE(waitForState(DeviceThreadState::kReconnecting));
  sysfs.attach("ttyUSB1", adapter / "1-1:1.0/ttyUSB1");
  std::filesystem::create_symlink(simulator->portPath(), newName);
  ASSERT_TRUE(simulator->replug());

  ASSERT_TRUE(events.waitForLog("Port reconnected"));
  EXPECT_EQ(state.status().portName, newName);
  EXPECT_EQ(events.shown().chosenPort, newName);
  simulator->setInputRegister(0, 55);
  ASSERT_TRUE(waitForRecord([](const DATA_ZOL& r) { return r.temperature == 55; }));
}

// With the device's own one-second pause stretched to a minute, a queued
// write still goes out at once, and stop ends the pause.
TEST_F(DeviceThreadTest, QueuedWriteAndStopCutThePauseShort) {
  startSimulator();
  DeviceTimings timings = fastTimings();
  timings.turnPause = 60s;
  startThread({simulator->portPath()}, timings);
  // Past the scan, the thread is in (or entering) its first pause.
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  // The write ends the pause and fails for want of a port.
  state.submitWrite(changeOf("offset", 4, 0), WriteSource::kSite, false);
  std::string error;
  ASSERT_TRUE(events.waitUntil([&] { return state.takeError(error); }));
  EXPECT_EQ(error, "Error write register !!!");
  // A search request ends the next pause too.
  state.requestSearch(search());
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
  state.submitWrite(changeOf("offset", 5, 0), WriteSource::kSite, false);
  ASSERT_TRUE(simulator->waitForWrites(1, 10s));
  EXPECT_EQ(simulator->writeLog().size(), 1u);
  EXPECT_EQ(simulator->writeLog().back().value, 5);

  auto stopped = std::async(std::launch::async, [&] { modbus->stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(modbus->finished());
  EXPECT_FALSE(port->isOpen);
}

// Stop frees the port and goes back to waiting for a search; a rescan lists
// the ports again; a search for one id tries that id alone.
TEST_F(DeviceThreadTest, HaltRescanAndASearchForOneId) {
  startSimulator();
  startThread({simulator->portPath()});
  reachPolling();

  state.requestHalt();
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  EXPECT_FALSE(port->isOpen);
  EXPECT_TRUE(events.shown().searchEnabled);
  EXPECT_FALSE(events.shown().startEnabled);
  EXPECT_TRUE(events.logHas("Stopped: port closed"));
  const size_t requests = simulator->requestCount();
  state.submitWrite(changeOf("offset", 1, 0), WriteSource::kSite, false);  // fails: no port
  std::string error;
  ASSERT_TRUE(events.waitUntil([&] { return state.takeError(error); }));
  EXPECT_EQ(simulator->requestCount(), requests);

  state.requestRescan();
  ASSERT_TRUE(events.waitUntil([&] {
    const auto log = events.shown().log;
    return std::count(log.begin(), log.end(), "1 port(s) found") == 2;
  }));
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  EXPECT_EQ(events.shown().ports, std::vector<std::string>{simulator->portPath()});

  const size_t before = simulator->receivedBytes().size();
  SearchRequest one = search();
  one.firstId = one.lastId = kSimId + 1;
  state.requestSearch(one);
  ASSERT_TRUE(events.waitUntil([&] {
    return simulator->receivedBytes().size() >= before + 8 &&
           state.status().state == DeviceThreadState::kEnded;
  }));
  const auto received = simulator->receivedBytes();
  ASSERT_EQ(received.size(), before + 8);
  EXPECT_EQ(received[before], kSimId + 1);

  one.firstId = one.lastId = kSimId;
  state.requestSearch(one);
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
  // Start was cleared by the halt: the thread waits for it again.
  EXPECT_EQ(state.status().state, DeviceThreadState::kWaitingForStart);
}

// A device that stops answering shows as silent polls, counted in a row.
TEST_F(DeviceThreadTest, SilentDeviceIsCountedAndAnswerResetsTheCount) {
  startSimulator();
  // The fixture's time-outs: the search and the version read must not miss a
  // reply the simulator sends late on a loaded machine.
  startThread({simulator->portPath()});
  reachPolling();
  EXPECT_EQ(state.status().silentPolls, 0);
  simulator->setSilent(true);
  // Two silent turns of sixteen time-outs each.
  ASSERT_TRUE(events.waitUntil([&] { return state.status().silentPolls >= 2; }, 90s));
  simulator->setSilent(false);
  ASSERT_TRUE(events.waitUntil([&] { return state.status().silentPolls == 0; }, 60s));
}

}  // namespace
}  // namespace zol
