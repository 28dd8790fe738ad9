// The history tests' fixture: a temporary folder, a writer on a file in it
// with a clock the test moves and a log the test reads, and the queries.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "history/history_query.h"
#include "history/history_store.h"
#include "tests/temp_folder.h"

namespace zol::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int64_t kMinute = 60000;
constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 86400000;

class TempDir {
 public:
  TempDir() { path_ = test::makeUniqueFolder(fs::temp_directory_path(), "zol-history-"); }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The device the fixture's readings come from, unless a test names another.
inline const DeviceKey kDevice{"/dev/ttyUSB0", 1};

inline Reading reading(int64_t t, int32_t temperature, int32_t humidity,
                       RelayState relay1 = RelayState::kOff,
                       RelayState relay2 = RelayState::kUnused, const DeviceKey& device = kDevice) {
  return Reading{t, temperature, humidity, relay1, relay2, device};
}

class HistoryTest : public ::testing::Test {
 protected:
  // An hour's start two hours ago: the raw readings of the tests are kept,
  // and the first minutes after it fall into one hour row.
  const int64_t base = (std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                                .count() /
                            kHour -
                        2) *
                       kHour;

  void startStore(HistoryRetention retention = {}) {
    HistoryStoreConfig config;
    config.file = file;
    config.retention = retention;
    config.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex);
      log.push_back(line);
    };
    config.retryPause = 10ms;
    config.maintenancePeriod = 0ms;
    config.nowMs = [this] { return now.load(); };
    store = std::make_unique<HistoryStore>(std::move(config));
    store->start();
  }

  void add(const std::vector<Reading>& readings) {
    for (const Reading& r : readings) ASSERT_TRUE(store->add(r));
    ASSERT_TRUE(store->flush(10s));
  }

  HistoryBuckets buckets(int64_t from, int64_t to, int points, const DeviceKey& device = kDevice) {
    HistoryBuckets out;
    std::string error;
    EXPECT_TRUE(queryHistoryBuckets(file, device, {from, to}, points, now.load(), 7, out, error))
        << error;
    return out;
  }

  std::vector<Reading> readings(int64_t from, int64_t to, const DeviceKey& device = kDevice) {
    std::vector<Reading> out;
    std::string error;
    EXPECT_TRUE(forEachHistoryReading(
        file, device, {from, to},
        [&](const Reading& r) {
          out.push_back(r);
          return true;
        },
        error))
        << error;
    return out;
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex);
    return log;
  }

  TempDir dir;
  fs::path file = dir.path() / "zol.INI.history.sqlite";
  std::atomic<int64_t> now{base + 2 * 60 * kMinute};
  std::mutex logMutex;
  std::vector<std::string> log;
  std::unique_ptr<HistoryStore> store;
};

}  // namespace zol::test
