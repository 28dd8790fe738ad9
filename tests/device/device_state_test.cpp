// DeviceState: the write queue, the decodes and the waits on them, the status
// it puts together, and the pauses.
#include "device/device_state.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "tests/device/setting_writes.h"

namespace zol {
namespace {

using namespace std::chrono_literals;

// offset of display set 0 is register 2000.
SettingWrite offset(int32_t value) {
  return changeOf("offset", value, 0);
}

// A submit changes the record at once, so offset is already 2 before any write is taken.
// TakeWriteRequest then hands the writes out first in, first out, each once, and returns empty
// when the queue is drained.
TEST(DeviceState, WritesComeOutInOrderOnceEach) {
  DeviceState state;
  EXPECT_FALSE(state.TakeWriteRequest());
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(state.submitWrite(offset(i), WriteSource::kSite, false).result,
              SubmitResult::kQueued);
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

// Once kWriteQueueCapacity writes are waiting, the next submit is refused with kQueueFull and
// leaves the record as it was. It still gets an id and a ledger entry marked kRefused, with its
// message and source kept.
TEST(DeviceState, FullQueueRefusesWithAnEntryAndChangesNothing) {
  DeviceState state;
  for (size_t i = 0; i < DeviceState::kWriteQueueCapacity; ++i) {
    ASSERT_EQ(state.submitWrite(offset(7), WriteSource::kSite, false).result,
              SubmitResult::kQueued);
  }
  const SubmittedWrite refused = state.submitWrite(offset(-5), WriteSource::kMqtt, false);
  EXPECT_EQ(refused.result, SubmitResult::kQueueFull);
  EXPECT_EQ(state.record().offset, 7);
  EXPECT_EQ(state.queuedWrites(), DeviceState::kWriteQueueCapacity);
  const auto entry = state.writeEntry(refused.id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->fate, WriteFate::kRefused);
  EXPECT_EQ(entry->message, kQueueFullMessage);
  EXPECT_EQ(entry->source, WriteSource::kMqtt);

  // Taking one write frees a slot, so the same submit is now queued and applied to the record.
  ASSERT_TRUE(state.TakeWriteRequest());
  EXPECT_EQ(state.submitWrite(offset(-5), WriteSource::kSite, false).result, SubmitResult::kQueued);
  EXPECT_EQ(state.record().offset, -5);
}

// Several writers at once while the device thread takes: every write arrives
// exactly once, whole, and each writer's writes keep their order.
TEST(DeviceState, ConcurrentProducersOneConsumer) {
  DeviceState state;
  // The value of each write encodes the writer and the count: it is p * 1000 + i, with i below
  // 1000. For example, writer 2's seventh write (i = 6) carries 2006, and 2006 / 1000 = 2 and 2006
  // % 1000 = 6 recover both.
  constexpr int kPerProducer = 500;
  // One key (register) per writer; the value carries the writer and the count.
  const char* const keys[] = {"offset", "uplimit", "lolimit", "offsetHu"};
  constexpr int kProducers = 4;
  std::vector<int32_t> registers;
  for (const char* key : keys) registers.push_back(changeOf(key, 0, 0).row->registers[0]);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&state, &keys, p] {
      for (int i = 0; i < kPerProducer;) {
        const SettingWrite write = changeOf(keys[p], p * 1000 + i, 0);
        // Any result other than kQueued, such as a full queue, is retried after a yield, so each
        // writer gets all its kPerProducer writes in.
        if (state.submitWrite(write, WriteSource::kSite, false).result == SubmitResult::kQueued) {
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
      // An empty take is followed by waitForWork, which blocks until a write arrives or 100 ms
      // pass; the loop then tries again.
      state.waitForWork(100ms);
      continue;
    }
    const int producer = write->value / 1000;
    ASSERT_LT(producer, kProducers);
    // Each writer keeps to its own register, so a write whose register does not match its encoded
    // writer was mixed up between writers.
    ASSERT_EQ(write->registerNumber, registers[producer]);
    ASSERT_EQ(write->value % 1000, nextOf[producer]) << "producer " << producer;
    // The ledger entry for a taken id must carry the same value as the write itself.
    const auto entry = state.writeEntry(write->id);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->value, write->value);
    ++nextOf[producer];
    ++taken;
  }
  for (std::thread& t : producers) t.join();
  // After the writers join, all their writes have been taken, so the queue must be empty.
  EXPECT_FALSE(state.TakeWriteRequest());
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(nextOf[p], kPerProducer);
}

TEST(DeviceState, StatusReportsLinkAndDecodeAge) {
  DeviceState state;
  // msSinceDecode stays empty until the first markDecoded.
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

  // setErrorReadings replaces both readings in the record with kErrorReading.
  state.setErrorReadings();
  EXPECT_EQ(state.record().temperature, kErrorReading);
  EXPECT_EQ(state.record().humidity, kErrorReading);
}

// A write to display set 1 changes only displaySet1, because the top-level fields follow the set
// in use.
TEST(DeviceState, AWaitOnAFateWakesWhenTheLedgerMovesAndAQueuedWriteCanBeTakenBack) {
  DeviceState state;
  const SubmittedWrite first = state.submitWrite(offset(1), WriteSource::kFile, false);
  const SubmittedWrite second =
      state.submitWrite(changeOf("offset", 2, 1), WriteSource::kFile, false);
  ASSERT_NE(first.id, second.id);
  EXPECT_EQ(state.record().offset, 1);  // set 1 is not the set in use
  EXPECT_EQ(state.record().displaySet1.offset, 2);

  const auto taken = state.TakeWriteRequest();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, first.id);
  // Once the device thread has taken a write, cancelWrite refuses it. A write still queued can be
  // cancelled: it leaves the queue and its entry becomes kRefused with the given message.
  EXPECT_FALSE(state.cancelWrite(first.id, "not sent"));  // the thread has it
  EXPECT_TRUE(state.cancelWrite(second.id, "not sent"));
  EXPECT_EQ(state.writeEntry(second.id)->fate, WriteFate::kRefused);
  EXPECT_EQ(state.writeEntry(second.id)->message, "not sent");
  EXPECT_FALSE(state.TakeWriteRequest());

  const auto leftQueue = [](WriteFate f) { return f != WriteFate::kQueued; };
  // The waiter blocks until the entry for first.id satisfies leftQueue or the deadline passes.
  // finishWrite with success moves the entry to kWritten and wakes the waiter.
  auto waiter = std::async(std::launch::async, [&] {
    return state.waitForFate(first.id, leftQueue, std::chrono::steady_clock::now() + 60s);
  });
  state.finishWrite(*taken, true);
  const auto entry = waiter.get();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->fate, WriteFate::kWritten);
  // An id never given has no fate to wait for.
  EXPECT_FALSE(state.waitForFate(999, leftQueue, std::chrono::steady_clock::now() + 60s));
}

TEST(DeviceState, OnlyADecodeOfAWholePollIsKeptAsTheDevicesSettings) {
  DeviceState state;
  EXPECT_FALSE(state.decodedRecord());
  // The second argument marks a decode of a whole poll. record() takes every decode, but
  // decodedRecord keeps only the last whole one, so brlevel reads 9 in the record and 4 in
  // decodedRecord.
  ASSERT_TRUE(state.storeDecode([](DATA_ZOL& r) { r.brlevel = 4; }, true));
  ASSERT_TRUE(state.storeDecode([](DATA_ZOL& r) { r.brlevel = 9; }, false));
  EXPECT_EQ(state.record().brlevel, 9);
  ASSERT_TRUE(state.decodedRecord());
  EXPECT_EQ(state.decodedRecord()->brlevel, 4);
  EXPECT_EQ(state.lastDecode().count, 2u);
  EXPECT_FALSE(state.lastDecode().complete);

  // A waiter wakes on the next decode, and on stop without one.
  auto waiter = std::async(std::launch::async, [&] {
    // It waits for a decode count past 2, so it returns the mark of the third decode, which was a
    // whole one.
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
  // requestStop wakes the waiter with no mark. After that, storeDecode returns false and leaves
  // the record untouched, so brlevel stays 9.
  state.requestStop();
  EXPECT_FALSE(stopped.get());
  EXPECT_FALSE(state.storeDecode([](DATA_ZOL& r) { r.brlevel = 1; }, true));
  EXPECT_EQ(state.record().brlevel, 9);
}

// The pauses end early for what they wait on, and only for that.
TEST(DeviceStatePause, WakesOnWriteOrStop) {
  DeviceState state;
  // waitForWork returns as soon as a write is submitted, long before its 60 s limit.
  auto waiting = std::async(std::launch::async, [&] { state.waitForWork(60s); });
  state.submitWrite(offset(1), WriteSource::kSite, false);
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);

  // A write already queued does not hold up the wait.
  state.waitForWork(60s);

  // A queued write does not cut the plain pause short; stop does.
  auto pausing = std::async(std::launch::async, [&] { state.pause(60s); });
  // pause ignores the write still queued and keeps waiting; only requestStop ends it early.
  EXPECT_EQ(pausing.wait_for(50ms), std::future_status::timeout);
  state.requestStop();
  EXPECT_EQ(pausing.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(state.stopRequested());
  // Once a stop has been asked for, both waits return at once.
  state.waitForWork(60s);
  state.pause(60s);
}

}  // namespace
}  // namespace zol
