// The line's counters and the hand-over of fresh readings, with the device
// thread polling the simulated device while it misbehaves the ways a line does.
#include "device/line_health.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "device/device_thread.h"
#include "recording_events.h"
#include "tests/device/setting_writes.h"
#include "tools/simulator.h"

namespace zol {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kSimId = 4;
// Replies that a loaded machine delivers late must still count as good.
constexpr std::chrono::milliseconds kPollTimeout{500};

uint64_t total(const LineHealth::Snapshot& rows, uint64_t LineCounts::*field) {
  uint64_t sum = 0;
  for (const LineCounts& row : rows) sum += row.*field;
  return sum;
}

class LineHealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimulatorConfig simConfig;
    simConfig.slaveId = kSimId;
    simulator = std::make_unique<sim::Simulator>(simConfig);
    ASSERT_TRUE(simulator->start()) << simulator->lastError();
    simulator->setInputRegister(0, 215);
    simulator->setInputRegister(10, 480);

    DeviceThreadConfig config;
    config.extraPorts = {simulator->portPath()};
    config.enumeratePorts = [] { return std::vector<std::string>{}; };
    config.timings.beforeScan = 0ms;
    config.timings.holdFoundPort = 1ms;
    config.timings.afterScan = 0ms;
    config.timings.beforeReopen = 1ms;
    config.timings.beforeVersion = 1ms;
    config.timings.turnPause = 10ms;
    config.timings.searchTimeoutMs = 250;
    config.timings.pollTimeoutMs = static_cast<int32_t>(kPollTimeout.count());
    config.health = &health;
    config.trace = &trace;
    config.freshReadings = [this](const DATA_ZOL& record, uint8_t) {
      std::lock_guard lock(mutex);
      fresh.push_back(record.temperature);
    };
    modbus = std::make_unique<TModbus>(state, events, std::move(config));
    modbus->start();
    ASSERT_TRUE(
        waitUntil([&] { return state.status().state == DeviceThreadState::kWaitingForSearch; }));
    SearchRequest search;
    search.portName = simulator->portPath();
    search.firstId = search.lastId = kSimId;
    state.requestSearch(search);
    ASSERT_TRUE(
        waitUntil([&] { return state.status().state == DeviceThreadState::kWaitingForStart; }));
    state.requestStart();
    ASSERT_TRUE(waitUntil([&] { return freshCount() >= 2; }));
  }

  bool waitUntil(const std::function<bool()>& done) { return events.waitUntil(done, 10s); }

  // Waits until `field` summed over the rows has grown by `by` from its value now.
  bool waitForMore(uint64_t LineCounts::*field, uint64_t by = 1) {
    const uint64_t before = total(health.snapshot(), field);
    return waitUntil([&] { return total(health.snapshot(), field) >= before + by; });
  }

  size_t freshCount() {
    std::lock_guard lock(mutex);
    return fresh.size();
  }

  LineHealth health;
  FrameTrace trace;
  std::mutex mutex;
  std::vector<int32_t> fresh;
  DeviceState state;
  testing::RecordingEvents events;
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<TModbus> modbus;
};

// The 95th percentile is the reply time that 95 of 100 replies did not
// exceed, within the histogram's 2 %.
TEST(LineHealthPercentile, WithinTwoPercent) {
  LineHealth health;
  for (int i = 100; i >= 1; --i) health.count(0, LinkOutcome::kGood, std::chrono::milliseconds(i));
  health.count(1, LinkOutcome::kGood, std::chrono::microseconds(40));
  health.count(2, LinkOutcome::kGood, std::chrono::hours(1));
  const LineHealth::Snapshot rows = health.snapshot();
  ASSERT_TRUE(rows[0].p95ReplyUs.has_value());
  EXPECT_GE(*rows[0].p95ReplyUs, 95000);
  EXPECT_LE(*rows[0].p95ReplyUs, 95000 * 102 / 100);
  EXPECT_EQ(rows[0].lastReplyUs, 1000);
  EXPECT_EQ(rows[1].p95ReplyUs, LineHealth::kFirstBinUs);
  // Beyond the last bin, the last bin's edge: a minute or more.
  EXPECT_GE(*rows[2].p95ReplyUs, 60 * 1000000LL);
}

TEST_F(LineHealthTest, AHealthyLineCountsEveryRequestGood) {
  const LineHealth::Snapshot rows = health.snapshot();
  for (size_t i = 0; i < kRegisterBlocks.size(); ++i) {
    SCOPED_TRACE(lineRowName(i));
    EXPECT_GE(rows[i].requests, 1u);
    EXPECT_EQ(rows[i].requests - rows[i].good, 0u);
    ASSERT_TRUE(rows[i].lastReplyUs.has_value());
    ASSERT_TRUE(rows[i].p95ReplyUs.has_value());
    EXPECT_GT(*rows[i].p95ReplyUs, 0);
  }
  // Both version requests of the search were answered.
  EXPECT_EQ(rows[LineHealth::kVersionRow].good, 2u);
  EXPECT_EQ(rows[LineHealth::kWriteRow].requests, 0u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(fresh.front(), 215);
  }
  // The trace holds the poll's requests to our id and the replies to them.
  const std::vector<TracedFrame> frames = trace.frames();
  ASSERT_GE(frames.size(), 4u);
  const TracedFrame& last = frames.back();
  EXPECT_EQ(last.bytes[0], kSimId);
  EXPECT_TRUE(
      std::any_of(frames.begin(), frames.end(), [](const TracedFrame& f) { return f.sent; }));
  EXPECT_TRUE(
      std::any_of(frames.begin(), frames.end(), [](const TracedFrame& f) { return !f.sent; }));

  health.reset();
  EXPECT_EQ(total(health.snapshot(), &LineCounts::requests), 0u);
  EXPECT_FALSE(health.snapshot()[0].p95ReplyUs.has_value());
}

TEST_F(LineHealthTest, EachFaultOfTheLineHasItsCounter) {
  struct Case {
    const char* name;
    std::function<void(sim::Simulator&)> fault;
    uint64_t LineCounts::*counter;
  };
  const Case cases[] = {
      {"corrupt CRC", [](sim::Simulator& s) { s.corruptNextReplies(1); }, &LineCounts::crcErrors},
      {"another function code", [](sim::Simulator& s) { s.wrongFunctionNextReplies(1); },
       &LineCounts::wrongFunction},
      {"a reply later than the time-out",
       [](sim::Simulator& s) { s.delayNextReplies(1, 2 * kPollTimeout); }, &LineCounts::timeouts},
      {"an exception", [](sim::Simulator& s) { s.setExceptionRange(1003, 1003); },
       &LineCounts::exceptions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = total(health.snapshot(), c.counter);
    c.fault(*simulator);
    EXPECT_TRUE(waitUntil([&] { return total(health.snapshot(), c.counter) > before; }));
    simulator->clearExceptionRange();
  }
  // The refused block is the one marked: its own row counts the exceptions.
  EXPECT_GT(health.snapshot()[5].exceptions, 0u);
  EXPECT_EQ(health.snapshot()[4].exceptions, 0u);
}

TEST_F(LineHealthTest, WritesHaveTheirOwnRow) {
  // A fault of the register itself, not of whichever reply comes next: the
  // poll runs on while the write waits its turn.
  simulator->setExceptionRange(2015, 2015);
  ASSERT_EQ(state.submitWrite(changeOf("offset", 1, 1), WriteSource::kSite, false).result,
            SubmitResult::kQueued);
  ASSERT_TRUE(waitUntil([&] { return health.snapshot()[LineHealth::kWriteRow].requests >= 1; }));
  EXPECT_EQ(health.snapshot()[LineHealth::kWriteRow].exceptions, 1u);
  simulator->clearExceptionRange();
  ASSERT_EQ(state.submitWrite(changeOf("offset", 1, 1), WriteSource::kSite, false).result,
            SubmitResult::kQueued);
  ASSERT_TRUE(waitUntil([&] { return health.snapshot()[LineHealth::kWriteRow].good >= 1; }));
}

TEST_F(LineHealthTest, ASilentDeviceTimesOutAndHandsOverNoReadings) {
  simulator->setSilent(true);
  ASSERT_TRUE(waitForMore(&LineCounts::timeouts));
  // Once a whole poll has timed out, no reading came from it.
  ASSERT_TRUE(waitUntil([&] { return state.status().silentPolls >= 1; }));
  const size_t during = freshCount();
  ASSERT_TRUE(waitUntil([&] { return state.status().silentPolls >= 2; }));
  EXPECT_EQ(freshCount(), during);
  EXPECT_GE(health.snapshot()[0].timeouts, 1u);

  simulator->setSilent(false);
  EXPECT_TRUE(waitUntil([&] { return freshCount() > during; }));
}

// A block outside the readings failing does not make the readings stale.
TEST_F(LineHealthTest, AFailingSettingsBlockKeepsTheReadingsFresh) {
  simulator->setExceptionRange(3000, 3013);
  ASSERT_TRUE(waitForMore(&LineCounts::exceptions));
  const size_t before = freshCount();
  // Two more exceptions hold a whole turn, readings included, after `before`:
  // the wait above may have seen its exception only after that turn's
  // readings came, and one more is seen before its own turn's readings.
  ASSERT_TRUE(waitForMore(&LineCounts::exceptions, 2));
  EXPECT_GT(freshCount(), before);
}

}  // namespace
}  // namespace zol
