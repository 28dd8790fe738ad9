// DeviceState: the write queue, the request flags, the error hand-over and
// the pauses.
#include "device/device_state.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace zol {
namespace {

using namespace std::chrono_literals;

auto setOffset(int32_t value) {
  return [value](DATA_ZOL& r) { r.offset = value; };
}

TEST(DeviceState, WritesComeOutInOrderOnceEach) {
  DeviceState state;
  EXPECT_FALSE(state.TakeWriteRequest());
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(state.submitWrite(setOffset(i), {2000, i}), SubmitResult::kQueued);
  }
  EXPECT_EQ(state.record().offset, 2);
  EXPECT_EQ(state.status().queuedWrites, 3u);
  for (int32_t i = 0; i < 3; ++i) {
    const auto write = state.TakeWriteRequest();
    ASSERT_TRUE(write);
    EXPECT_EQ(write->registerNumber, 2000);
    EXPECT_EQ(write->value, i);
  }
  EXPECT_FALSE(state.TakeWriteRequest());
}

TEST(DeviceState, FullQueueRefusesAndChangesNothing) {
  DeviceState state;
  for (size_t i = 0; i < DeviceState::kWriteQueueCapacity; ++i) {
    ASSERT_EQ(state.submitWrite(setOffset(7), {2000, 7}), SubmitResult::kQueued);
  }
  EXPECT_EQ(state.submitWrite(setOffset(-5), {2000, -5}), SubmitResult::kQueueFull);
  EXPECT_EQ(state.record().offset, 7);
  EXPECT_EQ(state.queuedWrites(), DeviceState::kWriteQueueCapacity);

  ASSERT_TRUE(state.TakeWriteRequest());
  EXPECT_EQ(state.submitWrite(setOffset(-5), {2000, -5}), SubmitResult::kQueued);
  EXPECT_EQ(state.record().offset, -5);
}

// Several endpoints write at once while the device thread takes: every write
// arrives exactly once, whole, and each producer's writes keep their order.
TEST(DeviceState, ConcurrentProducersOneConsumer) {
  DeviceState state;
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&state, p] {
      for (int i = 0; i < kPerProducer;) {
        // register and value carry the same tag, so a torn entry shows
        const WriteRequest write{p * 10000 + i, p * 10000 + i};
        if (state.submitWrite(setOffset(write.value), write) == SubmitResult::kQueued) {
          ++i;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  std::vector<int> nextOf(kProducers, 0);
  int taken = 0;
  while (taken < kProducers * kPerProducer) {
    const auto write = state.TakeWriteRequest();
    if (!write) {
      state.waitForWork(100ms);
      continue;
    }
    ASSERT_EQ(write->registerNumber, write->value);
    const int producer = write->value / 10000;
    ASSERT_EQ(write->value % 10000, nextOf[producer]) << "producer " << producer;
    ++nextOf[producer];
    ++taken;
  }
  for (std::thread& t : producers) t.join();
  EXPECT_FALSE(state.TakeWriteRequest());
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(nextOf[p], kPerProducer);
}

TEST(DeviceState, SearchIsTakenOnceWholeStartStaysUntilHalt) {
  DeviceState state;
  std::optional<SearchRequest> search;
  uint8_t start = 9;
  state.TakeSearchAndStart(search, start);
  EXPECT_FALSE(search);
  EXPECT_EQ(start, 0);

  SearchRequest first;
  first.portName = "/dev/ttyUSB0";
  SearchRequest second;
  second.portName = "/dev/ttyUSB1";
  second.line.baudRate = 9600;
  second.firstId = second.lastId = 5;
  state.requestSearch(first);
  state.requestSearch(second);  // the later request replaces the earlier
  state.requestStart();
  state.TakeSearchAndStart(search, start);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->portName, "/dev/ttyUSB1");
  EXPECT_EQ(search->line.baudRate, 9600);
  EXPECT_EQ(search->firstId, 5);
  EXPECT_EQ(search->lastId, 5);
  EXPECT_EQ(start, 1);
  state.TakeSearchAndStart(search, start);
  EXPECT_FALSE(search);
  EXPECT_EQ(start, 1);

  // A halt drops a pending search and the start flag; it is taken once.
  state.requestSearch(first);
  state.requestHalt();
  EXPECT_TRUE(state.takeHalt());
  EXPECT_FALSE(state.takeHalt());
  state.TakeSearchAndStart(search, start);
  EXPECT_FALSE(search);
  EXPECT_EQ(start, 0);
}

TEST(DeviceState, ErrorIsHandedOverOnceEvenWhenEmpty) {
  DeviceState state;
  std::string text = "untouched";
  EXPECT_FALSE(state.takeError(text));
  EXPECT_EQ(text, "untouched");

  state.ReportError("Error read 0 register !!!");
  state.ReportError("");
  EXPECT_TRUE(state.takeError(text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(state.takeError(text));
  EXPECT_EQ(state.status().lastError, "");
}

TEST(DeviceState, StatusReportsLinkAndDecodeAge) {
  DeviceState state;
  EXPECT_FALSE(state.status().msSinceDecode);
  state.setThreadState(DeviceThreadState::kPolling);
  state.setLink("/dev/ttyUSB0", 17, LineParameters{115200, 0, 0, 8});
  state.markDecoded();
  const DeviceStatus status = state.status();
  EXPECT_EQ(status.state, DeviceThreadState::kPolling);
  EXPECT_EQ(status.portName, "/dev/ttyUSB0");
  EXPECT_EQ(status.slaveId, 17);
  EXPECT_EQ(status.line.baudRate, 115200);
  ASSERT_TRUE(status.msSinceDecode);
  EXPECT_GE(*status.msSinceDecode, 0);

  state.setErrorReadings();
  EXPECT_EQ(state.record().temperature, kErrorReading);
  EXPECT_EQ(state.record().humidity, kErrorReading);
}

TEST(DeviceState, TrackedWritesTellTheirOutcomeOnceAndCanBeTakenBack) {
  DeviceState state;
  const auto first = state.submitTrackedWrite(setOffset(1), {2000, 1});
  const auto second = state.submitTrackedWrite(setOffset(2), {2001, 2});
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(state.record().offset, 2);

  const auto taken = state.TakeWriteRequest();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->ticket, *first);
  EXPECT_FALSE(state.cancelWrite(*first));  // the thread has it
  EXPECT_TRUE(state.cancelWrite(*second));
  EXPECT_FALSE(state.TakeWriteRequest());

  ASSERT_TRUE(state.storeDecode([](DATA_ZOL&) {}, true));
  state.finishWrite(*taken, true);
  const auto outcome = state.waitForWriteOutcome(*first, std::chrono::steady_clock::now());
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->answered);
  EXPECT_EQ(outcome->decodesBefore, 1u);
  EXPECT_FALSE(state.waitForWriteOutcome(*first, std::chrono::steady_clock::now()));
  // An untracked write leaves no outcome behind.
  state.finishWrite({2000, 5, 0}, false);
  EXPECT_FALSE(state.waitForWriteOutcome(0, std::chrono::steady_clock::now()));
}

TEST(DeviceState, OnlyADecodeOfAWholePollIsKeptAsTheDevicesSettings) {
  DeviceState state;
  EXPECT_FALSE(state.decodedRecord());
  ASSERT_TRUE(state.storeDecode([](DATA_ZOL& r) { r.brlevel = 4; }, true));
  ASSERT_TRUE(state.storeDecode([](DATA_ZOL& r) { r.brlevel = 9; }, false));
  EXPECT_EQ(state.record().brlevel, 9);
  ASSERT_TRUE(state.decodedRecord());
  EXPECT_EQ(state.decodedRecord()->brlevel, 4);
  EXPECT_EQ(state.lastDecode().count, 2u);
  EXPECT_FALSE(state.lastDecode().complete);

  // A waiter wakes on the next decode, and on stop without one.
  auto waiter = std::async(std::launch::async, [&] {
    return state.waitForDecode(2, std::chrono::steady_clock::now() + 10s);
  });
  ASSERT_TRUE(state.storeDecode([](DATA_ZOL&) {}, true));
  const auto mark = waiter.get();
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->count, 3u);
  EXPECT_TRUE(mark->complete);
  auto stopped = std::async(std::launch::async, [&] {
    return state.waitForDecode(3, std::chrono::steady_clock::now() + 10s);
  });
  state.requestStop();
  EXPECT_FALSE(stopped.get());
  EXPECT_FALSE(state.storeDecode([](DATA_ZOL& r) { r.brlevel = 1; }, true));
  EXPECT_EQ(state.record().brlevel, 9);
}

TEST(DeviceState, StateNames) {
  const std::pair<DeviceThreadState, const char*> names[] = {
      {DeviceThreadState::kScanning, "scanning"},
      {DeviceThreadState::kWaitingForSearch, "waiting for Search"},
      {DeviceThreadState::kSearching, "searching"},
      {DeviceThreadState::kWaitingForStart, "waiting for Start"},
      {DeviceThreadState::kPolling, "polling"},
      {DeviceThreadState::kReconnecting, "reconnecting"},
      {DeviceThreadState::kEnded, "ended"},
  };
  for (const auto& [state, name] : names) EXPECT_STREQ(deviceThreadStateName(state), name);
}

// The pauses end early for what they wait on, and only for that.
TEST(DeviceStatePause, WakesOnWriteOrStop) {
  DeviceState state;
  auto waiting = std::async(std::launch::async, [&] { state.waitForWork(60s); });
  state.submitWrite(nullptr, {100, 1});
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);

  // A write already queued does not hold up the wait.
  state.waitForWork(60s);

  // A queued write does not cut the plain pause short; stop does.
  auto pausing = std::async(std::launch::async, [&] { state.pause(60s); });
  EXPECT_EQ(pausing.wait_for(50ms), std::future_status::timeout);
  state.requestStop();
  EXPECT_EQ(pausing.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(state.stopRequested());
  state.waitForWork(60s);
  state.pause(60s);
}

}  // namespace
}  // namespace zol
