// The history's writer: a thread of its own that takes the readings the
// device thread hands over, and writes them in one transaction a second.
// It opens (or sets aside and starts anew, or brings up to date) the database, keeps the raw
// readings and the minute and hour rows for as long as the retention says,
// and on a write error logs once, keeps the readings and tries again later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/device_key.h"
#include "history/reading_queue.h"
#include "history/sqlite_handle.h"

namespace zol {

struct HistoryRetention {
  int rawDays = 7;       // every reading
  int minuteDays = 400;  // one row a minute (and one an hour)
};

struct HistoryStoreConfig {
  std::filesystem::path file;
  HistoryRetention retention;
  std::function<void(const std::string&)> log;  // one line, from the writer's thread
  std::chrono::milliseconds batchPeriod{1000};
  std::chrono::milliseconds retryPause{10000};
  std::chrono::milliseconds maintenancePeriod{60000};
  // The time readings are kept against; tests move it.
  std::function<int64_t()> nowMs;
};

class HistoryStore {
 public:
  // Readings kept in memory while the file cannot be written: a day's worth.
  static constexpr size_t kMaxPending = 100000;

  explicit HistoryStore(HistoryStoreConfig config);
  ~HistoryStore();  // stop()
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  void start();
  // Writes what is waiting, then ends the thread. Idempotent.
  void stop();

  // From the device thread: never waits. False when the reading was dropped.
  bool add(const Reading& reading) { return queue_.push(reading); }

  // The program's default device: the readings kept before the history knew
  // devices become its own (adoptLegacyReadings), before any reading added
  // after this call is written. Done once the file takes it; later calls
  // find nothing left to adopt.
  void adoptDefaultDevice(const DeviceKey& device);

  // Wakes the writer at once and waits until what was added before has been
  // written or failed to be (tests, and the closing steps).
  bool flush(std::chrono::milliseconds timeout);

  const std::filesystem::path& file() const { return config_.file; }
  const HistoryRetention& retention() const { return config_.retention; }

 private:
  void run();
  void writePending();
  bool writeBatch();
  void noteWriteFailure();
  void keepWithinRetention();
  void tryOpen();

  HistoryStoreConfig config_;
  ReadingQueue queue_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::optional<DeviceKey> adopt_;  // asked for, not yet done
  uint64_t flushAsked_ = 0;
  uint64_t flushDone_ = 0;
  std::condition_variable flushed_;

  // The writer thread's own.
  SqliteConnection db_;
  std::vector<Reading> pending_;
  bool failing_ = false;
  bool openFailing_ = false;
  bool upgradeFailed_ = false;  // the file is left as it was: no history this run
  std::chrono::steady_clock::time_point nextTry_{};
  std::chrono::steady_clock::time_point nextMaintenance_{};
};

}  // namespace zol
