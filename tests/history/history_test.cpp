// The history on real files: what the writer stores, what the queries make of
// it, how long it is kept, and what happens to a file that is not ours or
// cannot be written.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "history/history_file.h"
#include "history/history_query.h"
#include "history/history_store.h"
#include "history/reading_pages.h"
#include "tests/history/history_fixture.h"

namespace zol {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(HistoryTest, BucketsHoldTheRangeOfTheirReadings) {
  startStore();
  // Minute 0: three readings, minute 1: two, then a gap of three minutes, minute 5: one.
  add({reading(base + 1000, 200, 500, RelayState::kOff), reading(base + 20000, 210, 520),
       reading(base + 40000, 190, 510, RelayState::kOn, RelayState::kOff),
       reading(base + kMinute + 5000, 250, 400), reading(base + kMinute + 6000, 260, 410),
       reading(base + 5 * kMinute, 300, 300)});

  // 30 s buckets come from the readings themselves.
  HistoryBuckets fine = buckets(base, base + 6 * kMinute, 12);
  EXPECT_EQ(fine.resolution, HistoryResolution::kReading);
  EXPECT_EQ(fine.widthMs, 30000);
  ASSERT_EQ(fine.buckets.size(), 4u);
  EXPECT_EQ(fine.buckets[0].timeMs, base);
  EXPECT_EQ(fine.buckets[0].readings, 2);
  EXPECT_EQ(fine.buckets[1].timeMs, base + 30000);
  EXPECT_EQ(fine.buckets[1].relay1, RelayState::kOn);

  // Minute buckets come from the minute rows and agree with the readings.
  HistoryBuckets minutes = buckets(base, base + 6 * kMinute, 6);
  EXPECT_EQ(minutes.resolution, HistoryResolution::kMinute);
  ASSERT_EQ(minutes.buckets.size(), 3u);
  const HistoryBucket& first = minutes.buckets[0];
  EXPECT_EQ(first.readings, 3);
  EXPECT_EQ(first.temperatureMin, 190);
  EXPECT_EQ(first.temperatureMax, 210);
  EXPECT_DOUBLE_EQ(first.temperatureMean, 200.0);
  EXPECT_EQ(first.humidityMin, 500);
  EXPECT_EQ(first.humidityMax, 520);
  EXPECT_DOUBLE_EQ(first.humidityMean, 510.0);
  // The relays at the bucket's end: its newest reading's.
  EXPECT_EQ(first.relay1, RelayState::kOn);
  EXPECT_EQ(first.relay2, RelayState::kOff);
  EXPECT_DOUBLE_EQ(minutes.buckets[1].temperatureMean, 255.0);
  // Minute 5 stands alone: further from minute 1 than the gap, so it is not joined to it.
  EXPECT_EQ(minutes.buckets[2].timeMs, base + 5 * kMinute);
  EXPECT_GT(minutes.buckets[2].timeMs - minutes.buckets[1].timeMs, minutes.gapMs);

  // Wider buckets than an hour come from the hour rows.
  HistoryBuckets hours = buckets(base - kDay, base + kDay, 10);
  EXPECT_EQ(hours.resolution, HistoryResolution::kHour);
  ASSERT_EQ(hours.buckets.size(), 1u);
  EXPECT_EQ(hours.buckets[0].readings, 6);
  EXPECT_EQ(hours.buckets[0].temperatureMax, 300);

  // Nothing in an empty range, and the range's end is not in it.
  EXPECT_TRUE(buckets(base - 10 * kMinute, base, 10).buckets.empty());
  EXPECT_EQ(readings(base, base + 5 * kMinute).size(), 5u);
}

TEST_F(HistoryTest, ReadingsOutlastTheWriterAndAMissingFileIsEmpty) {
  EXPECT_TRUE(buckets(base, base + kMinute, 10).buckets.empty());
  startStore();
  add({reading(base + 1000, 200, 500)});
  store->stop();
  startStore();
  add({reading(base + 2000, 220, 500)});
  const std::vector<Reading> all = readings(base, base + kMinute);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].temperature, 220);
}

TEST_F(HistoryTest, RawReadingsGoAfterTheirDaysAndMinutesStayLonger) {
  HistoryRetention retention;
  retention.rawDays = 7;
  retention.minuteDays = 30;
  now = base;
  startStore(retention);
  const int64_t old = base - 10 * kDay;
  add({reading(old, 100, 300), reading(old + 30000, 200, 400), reading(base - 40 * kDay, 150, 150),
       reading(base - 1000, 250, 500)});
  ASSERT_TRUE(store->flush(10s));  // the next turn keeps within the retention

  // The old readings survive as their minute: its mean, at its start.
  const std::vector<Reading> kept = readings(base - 60 * kDay, base);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].timeMs, old);
  EXPECT_EQ(kept[0].temperature, 150);
  EXPECT_EQ(kept[0].humidity, 350);
  EXPECT_EQ(kept[1].timeMs, base - 1000);

  // Fine buckets where only minutes are left come from the minutes.
  HistoryBuckets result;
  std::string error;
  ASSERT_TRUE(queryHistoryBuckets(file, kDevice, {old - kMinute, old + 10 * kMinute}, 2000, base, 7,
                                  result, error));
  EXPECT_EQ(result.resolution, HistoryResolution::kMinute);
  ASSERT_EQ(result.buckets.size(), 1u);
  EXPECT_EQ(result.buckets[0].temperatureMin, 100);
  EXPECT_EQ(result.buckets[0].temperatureMax, 200);
}

// A range outside 1970..9999, or an empty one, is refused before any step
// is computed with it (UBSan would stop the test on an overflow); the widest
// range with any point count stays within its buckets.
TEST_F(HistoryTest, RangesOutsideTheTimesAreRefused) {
  startStore();
  add({reading(base + 1000, 200, 500)});
  const HistoryRange refused[] = {{INT64_MIN, INT64_MAX},    {INT64_MAX, INT64_MIN}, {-1, kMinute},
                                  {0, kHistoryLatestMs + 1}, {INT64_MIN, 0},         {base, base},
                                  {base + 1, base}};
  for (const HistoryRange& range : refused) {
    SCOPED_TRACE(std::to_string(range.fromMs) + ".." + std::to_string(range.toMs));
    HistoryBuckets out;
    std::string error;
    EXPECT_FALSE(queryHistoryBuckets(file, kDevice, range, 2000, now.load(), 7, out, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(out.buckets.empty());
    error.clear();
    EXPECT_FALSE(forEachHistoryReading(
        file, kDevice, range, [](const Reading&) { return true; }, error));
    EXPECT_FALSE(error.empty());
  }
  for (const int points : {INT_MIN, -1, 0, 1, INT_MAX}) {
    SCOPED_TRACE(points);
    HistoryBuckets out;
    std::string error;
    ASSERT_TRUE(queryHistoryBuckets(file, kDevice, {kHistoryEarliestMs, kHistoryLatestMs}, points,
                                    now.load(), INT_MAX, out, error))
        << error;
    ASSERT_EQ(out.buckets.size(), 1u);
    EXPECT_EQ(out.buckets[0].readings, 1);
  }
}

// Each page reads on its own: the writer goes on between pages, and what it
// adds after the last page read is in the pages still to come.
TEST_F(HistoryTest, PagesLetTheWriterGoOnBetweenThem) {
  startStore();
  std::vector<Reading> first;
  for (int i = 0; i < 5; ++i) first.push_back(reading(base + i * 1000, 200 + i, 500));
  add(first);
  HistoryReadingPages pages(file, kDevice, {base, base + kHour}, 2);
  std::vector<int64_t> times;
  std::string error;
  auto page = [&] {
    size_t rows = 0;
    EXPECT_TRUE(pages.next(
        [&](const Reading& r) {
          times.push_back(r.timeMs);
          ++rows;
        },
        error))
        << error;
    return rows;
  };
  EXPECT_EQ(page(), 2u);
  add({reading(base + 10000, 210, 500), reading(base + 500, 199, 500)});
  EXPECT_EQ(page(), 2u);
  EXPECT_EQ(page(), 2u);
  EXPECT_EQ(page(), 0u);
  EXPECT_TRUE(pages.done());
  // The one added behind the pages already read is not sent out of order.
  EXPECT_EQ(times, (std::vector<int64_t>{base, base + 1000, base + 2000, base + 3000, base + 4000,
                                         base + 10000}));
}

TEST_F(HistoryTest, AFileNotOursIsMovedAsideWithOneLogLine) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"text", [](const fs::path& f) { std::ofstream(f) << "[PC]\nBaud=19200\n"; }},
      {"another program's database",
       [](const fs::path& f) {
         SqliteConnection db;
         ASSERT_EQ(db.open(f.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
         ASSERT_EQ(db.exec("CREATE TABLE notes(x TEXT); INSERT INTO notes VALUES('mine')"),
                   SQLITE_OK);
       }},
      {"damaged pages", [this](const fs::path& f) {
         startStore();
         std::vector<Reading> many;
         for (int i = 0; i < 3000; ++i) many.push_back(reading(base + i * 1000, i, i));
         add(many);
         store->stop();
         store.reset();
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(4096 * 3);
         const std::string junk(4096 * 4, '\x5A');
         out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
    {
      std::lock_guard lock(logMutex);
      log.clear();
    }
    c.make(file);
    const auto sizeBefore = fs::file_size(file);
    startStore();
    add({reading(base + 1000, 200, 500)});
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("moved aside to"), std::string::npos) << lines[0];
    // The file found is kept, whole, beside the new one.
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().find(".aside-") != std::string::npos &&
          entry.path().extension() != ".sqlite-wal") {
        aside.push_back(entry.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::file_size(aside[0]), sizeBefore);
    EXPECT_EQ(readings(base, base + kMinute).size(), 1u);
    store->stop();
  }
}

// A sound file that cannot be read for the moment (another program holds it)
// is no damaged file: it is left where it is and opened once it can be.
TEST_F(HistoryTest, AFileHeldElsewhereIsWaitedForNotMovedAside) {
  startStore();
  add({reading(base + 1000, 200, 500)});
  store->stop();
  store.reset();
  {
    SqliteConnection other;
    ASSERT_EQ(other.open(file.string(), SQLITE_OPEN_READWRITE), SQLITE_OK);
    ASSERT_EQ(
        other.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM raw"),
        SQLITE_OK);
    startStore();
    ASSERT_TRUE(store->add(reading(base + 2000, 210, 500)));
    ASSERT_TRUE(store->flush(10s));
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot be read now"), std::string::npos) << lines[0];
    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  }
  ASSERT_TRUE(store->flush(10s));
  const std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("is open again"), std::string::npos) << lines[1];
  EXPECT_EQ(readings(base, base + kMinute).size(), 2u);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".aside-"), std::string::npos) << entry.path();
  }
}

TEST_F(HistoryTest, AWriteErrorIsLoggedOnceAndTheReadingsWrittenLater) {
  startStore();
  add({reading(base + 1000, 200, 500)});
  {
    // Another writer holds the file: every write of ours fails until it lets go.
    SqliteConnection other;
    ASSERT_EQ(other.open(file.string(), SQLITE_OPEN_READWRITE), SQLITE_OK);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    add({reading(base + 2000, 210, 500)});
    add({reading(base + 3000, 220, 500)});
    const std::vector<std::string> failing = logLines();
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_NE(failing[0].find("cannot be written"), std::string::npos) << failing[0];
    // Queries go on meanwhile, on their own connection.
    EXPECT_EQ(readings(base, base + kMinute).size(), 1u);
    ASSERT_EQ(other.exec("ROLLBACK"), SQLITE_OK);
  }
  ASSERT_TRUE(store->flush(10s));
  const std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("written again"), std::string::npos) << lines[1];
  EXPECT_EQ(readings(base, base + kMinute).size(), 3u);
}

// The device thread's side never waits: a full queue drops and counts.
TEST(ReadingQueue, AFullQueueDropsAndCounts) {
  auto queue = std::make_unique<ReadingQueue>();
  for (size_t i = 0; i + 1 < ReadingQueue::kCapacity; ++i) {
    ASSERT_TRUE(queue->push(reading(static_cast<int64_t>(i), 1, 1)));
  }
  EXPECT_FALSE(queue->push(reading(-1, 1, 1)));
  EXPECT_EQ(queue->takeDropped(), 1u);
  std::vector<Reading> out;
  queue->drainInto(out);
  ASSERT_EQ(out.size(), ReadingQueue::kCapacity - 1);
  EXPECT_EQ(out.back().timeMs, static_cast<int64_t>(ReadingQueue::kCapacity - 2));
  EXPECT_TRUE(queue->push(reading(7, 1, 1)));
}

}  // namespace
}  // namespace zol
