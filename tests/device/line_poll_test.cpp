// The device thread with several devices on one line: each has its own
// record, a silent one costs one request a round, a write reaches only its
// device, and the sweep in the pauses finds a device nobody named.
#include <gtest/gtest.h>

#include <algorithm>

#include "device_thread_fixture.h"
#include "setting_writes.h"

namespace zol::test {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kOther = 5;
constexpr uint8_t kThird = 30;
constexpr uint8_t kSilent = 40;
constexpr uint16_t kTemperatureRegister = 0;

class LinePollTest : public DeviceThreadTest {
 protected:
  // The default device (kSimId), two others and a silent one, each with a
  // temperature of its own.
  void startLine(std::vector<uint8_t> extra = {}) {
    sim::SimulatorConfig config;
    for (const uint8_t id : {kSimId, kOther, kThird, kSilent}) config.devices.push_back({id});
    for (const uint8_t id : extra) config.devices.push_back({id});
    startSimulator(config);
    for (size_t i = 0; i < simulator->deviceCount(); ++i) {
      sim::LineDevice device = simulator->device(i);
      device.setInputRegister(kTemperatureRegister, static_cast<uint16_t>(100 + i));
      if (device.answeringId() == kSilent) device.setSilent(true);
    }
  }

  sim::LineDevice simDevice(uint8_t id) {
    for (size_t i = 0; i < simulator->deviceCount(); ++i) {
      if (simulator->device(i).answeringId() == id) return simulator->device(i);
    }
    ADD_FAILURE() << "no simulated device " << int(id);
    return simulator->device(0);
  }

  bool waitForTemperature(uint8_t id, int32_t wanted) {
    return events.waitUntil([&] {
      const std::optional<DATA_ZOL> record = state.recordOf(id);
      return record && record->temperature == wanted;
    });
  }
};

TEST_F(LinePollTest, EachDeviceHasItsOwnRecordAndASilentOneCostsOneRequestARound) {
  startLine();
  DeviceThreadConfig config;
  config.lineIds = {kOther, kThird, kSilent};
  startThread({simulator->portPath()}, fastTimings(), config);
  reachPolling();

  EXPECT_EQ(state.lineDevices(), (std::vector<uint8_t>{kSimId, kOther, kThird, kSilent}));
  ASSERT_TRUE(waitForTemperature(kOther, 101));
  ASSERT_TRUE(waitForTemperature(kThird, 102));
  EXPECT_EQ(state.record().temperature, 100);  // the default device's own
  EXPECT_EQ(state.recordOf(0)->temperature, 100);
  ASSERT_TRUE(events.waitUntil([&] {
    const auto status = state.statusOf(kSilent);
    return status && status->link == LinkState::kNotAnswering && status->silentPolls >= 3;
  }));
  EXPECT_EQ(state.statusOf(kOther)->link, LinkState::kLive);
  EXPECT_FALSE(state.statusOf(99).has_value());

  // Every round reads at least three blocks of each device that answers, and
  // asks the silent one once.
  const size_t answered = simDevice(kOther).requestCount();
  const size_t silent = simDevice(kSilent).requestCount();
  EXPECT_LE(silent, answered / 3 + 2) << answered << " requests to a device that answers";
}

TEST_F(LinePollTest, AWriteReachesItsDeviceAloneAndSettlesThere) {
  startLine();
  DeviceThreadConfig config;
  config.lineIds = {kOther, kThird};
  startThread({simulator->portPath()}, fastTimings(), config);
  reachPolling();
  ASSERT_TRUE(events.waitUntil([&] { return state.statusOf(kThird)->settingsKnown; }));

  const SubmittedWrite submitted =
      state.submitWrite(changeOf("relay1On", 321), WriteSource::kSite, true, kThird);
  ASSERT_EQ(submitted.result, SubmitResult::kQueued);
  // The record of that device shows it at once; the default device's does not.
  EXPECT_EQ(state.recordOf(kThird)->relay1On, 321);
  EXPECT_NE(state.record().relay1On, 321);

  const auto entry =
      state.waitForFate(submitted.id, isSettled, std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->fate, WriteFate::kConfirmed) << entry->message;
  EXPECT_EQ(entry->device, kThird);
  EXPECT_EQ(simDevice(kThird).writeLog().size(), 1u);
  EXPECT_TRUE(simDevice(kOther).writeLog().empty());
  EXPECT_TRUE(simulator->device(0).writeLog().empty());

  // A device that is not on the line takes nothing.
  EXPECT_EQ(state.submitWrite(changeOf("relay1On", 1), WriteSource::kSite, false, 99).result,
            SubmitResult::kNotLive);
}

TEST_F(LinePollTest, TheSweepFindsADeviceNobodyNamed) {
  constexpr uint8_t kUnnamed = 3;
  startLine({kUnnamed});
  DeviceThreadConfig config;
  config.lineIds = {kOther};
  config.sweepEvery = 1h;
  config.sweepTimeout = 40ms;
  DeviceTimings timings = fastTimings();
  timings.turnPause = 150ms;  // room for a few ids a pause
  startThread({simulator->portPath()}, timings, config);
  reachPolling();
  ASSERT_TRUE(events.waitUntil([&] {
    const std::vector<uint8_t> ids = state.lineDevices();
    return std::find(ids.begin(), ids.end(), kUnnamed) != ids.end();
  }));
  const size_t last = simulator->deviceCount() - 1;
  ASSERT_TRUE(waitForTemperature(kUnnamed, static_cast<int32_t>(100 + last)));
  EXPECT_FALSE(state.recordOf(kUnnamed)->model.empty());  // its version was asked
}

bool waitForJobEnd(DeviceState& state, testing::RecordingEvents& events) {
  return events.waitUntil([&] { return !state.lineJob().running; });
}

TEST_F(LinePollTest, AScanJobAddsWhatItFindsToTheLine) {
  startLine();
  startThread({simulator->portPath()});
  reachPolling();
  LineJobRequest scan;
  scan.firstId = 1;
  scan.lastId = 40;
  scan.timeout = 40ms;
  ASSERT_TRUE(state.requestLineJob(scan));
  EXPECT_FALSE(state.requestLineJob(scan));  // one at a time
  ASSERT_TRUE(waitForJobEnd(state, events));
  const LineJobReport report = state.lineJob();
  EXPECT_TRUE(report.succeeded) << report.outcome;
  EXPECT_EQ(report.done, 40);
  // The default device answers the scan too; the silent one does not.
  EXPECT_EQ(report.found, (std::vector<uint8_t>{kOther, kSimId, kThird}));
  EXPECT_EQ(state.lineDevices(), (std::vector<uint8_t>{kSimId, kOther, kThird}));
  ASSERT_TRUE(waitForTemperature(kThird, 102));
}

TEST_F(LinePollTest, ANewDeviceGetsTheLowestFreeAddressAndNeverATakenOne) {
  constexpr uint8_t kFactory = 1;
  startLine({kFactory});
  DeviceThreadConfig config;
  config.lineIds = {kOther, kThird};
  config.sweepTimeout = 40ms;
  startThread({simulator->portPath()}, fastTimings(), config);
  reachPolling();
  const size_t factoryIndex = simulator->deviceCount() - 1;

  // An address another device has is refused before anything is written,
  // whether asked for by the commissioning or by a change of address.
  LineJobRequest commission;
  commission.kind = LineJobKind::kCommission;
  commission.factoryId = kFactory;
  commission.newId = kOther;
  ASSERT_TRUE(state.requestLineJob(commission));
  ASSERT_TRUE(waitForJobEnd(state, events));
  EXPECT_FALSE(state.lineJob().succeeded);
  EXPECT_NE(state.lineJob().outcome.find("another device's"), std::string::npos);
  EXPECT_TRUE(simulator->device(factoryIndex).writeLog().empty());

  const SubmittedWrite move =
      state.submitWrite(changeOf("addr_rs485", kThird), WriteSource::kSite, true, kOther);
  const auto fate = state.waitForFate(move.id, isSettled, std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(fate);
  EXPECT_EQ(fate->fate, WriteFate::kFailed);
  EXPECT_NE(fate->message.find("another device's"), std::string::npos) << fate->message;
  EXPECT_TRUE(simDevice(kOther).writeLog().empty());

  // A scan finds the new device at its factory address and polls it there;
  // the commissioning then moves it. Without an id asked for, the lowest
  // free one: 2.
  LineJobRequest scan;
  scan.lastId = 3;
  scan.timeout = 40ms;
  ASSERT_TRUE(state.requestLineJob(scan));
  ASSERT_TRUE(waitForJobEnd(state, events));
  ASSERT_TRUE(state.onLine(kFactory));
  commission.newId = 0;
  ASSERT_TRUE(state.requestLineJob(commission));
  ASSERT_TRUE(waitForJobEnd(state, events));
  EXPECT_TRUE(state.lineJob().succeeded) << state.lineJob().outcome;
  EXPECT_EQ(state.lineJob().found, (std::vector<uint8_t>{2}));
  EXPECT_EQ(simulator->device(factoryIndex).answeringId(), 2);
  ASSERT_TRUE(events.waitUntil([&] { return state.onLine(2); }));
  EXPECT_FALSE(state.onLine(kFactory));
}

}  // namespace
}  // namespace zol::test
