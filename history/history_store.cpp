#include "history/history_store.h"

#include <algorithm>

#include "history/history_file.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kDayMs = 86400000;

constexpr const char* kInsertRaw =
    "INSERT OR IGNORE INTO raw(t, temp, hum, r1, r2) VALUES(?1, ?2, ?3, ?4, ?5)";
// All right-hand sides see the row as it was before this reading.
#define ZOL_UPSERT(table)                                               \
  "INSERT INTO " table                                                  \
  "(t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2)"            \
  " VALUES(?1, ?2, 1, ?3, ?3, ?3, ?4, ?4, ?4, ?5, ?6)"                  \
  " ON CONFLICT(t) DO UPDATE SET n = n + 1,"                            \
  " tmin = min(tmin, excluded.tmin), tmax = max(tmax, excluded.tmax),"  \
  " tsum = tsum + excluded.tsum,"                                       \
  " hmin = min(hmin, excluded.hmin), hmax = max(hmax, excluded.hmax),"  \
  " hsum = hsum + excluded.hsum,"                                       \
  " r1 = CASE WHEN excluded.last >= last THEN excluded.r1 ELSE r1 END," \
  " r2 = CASE WHEN excluded.last >= last THEN excluded.r2 ELSE r2 END," \
  " last = max(last, excluded.last)"
constexpr const char* kUpsertMinute = ZOL_UPSERT("minute");
constexpr const char* kUpsertHour = ZOL_UPSERT("hour");
#undef ZOL_UPSERT

int64_t floorTo(int64_t t, int64_t step) {
  const int64_t q = t / step;
  return (t % step < 0 ? q - 1 : q) * step;
}

int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HistoryStore::HistoryStore(HistoryStoreConfig config) : config_(std::move(config)) {
  if (!config_.nowMs) config_.nowMs = systemNowMs;
  if (!config_.log) config_.log = [](const std::string&) {};
}

HistoryStore::~HistoryStore() {
  stop();
}

void HistoryStore::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void HistoryStore::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool HistoryStore::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = ++flushAsked_;
  wake_.notify_all();
  return flushed_.wait_for(lock, timeout, [&] { return flushDone_ >= ticket || stop_; });
}

void HistoryStore::run() {
  tryOpen();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, config_.batchPeriod, [this] { return stop_ || flushAsked_ > flushDone_; });
    const bool stopping = stop_;
    const uint64_t asked = flushAsked_;
    const bool flushing = asked > flushDone_;
    lock.unlock();
    if (flushing) nextTry_ = {};  // a flush tries now, whatever the pause
    if (!db_ && Clock::now() >= nextTry_) tryOpen();
    writePending();
    if (db_ && Clock::now() >= nextMaintenance_) {
      keepWithinRetention();
      nextMaintenance_ = Clock::now() + config_.maintenancePeriod;
    }
    lock.lock();
    flushDone_ = std::max(flushDone_, asked);
    flushed_.notify_all();
    if (stopping) break;
  }
  lock.unlock();
  db_.close();
}

void HistoryStore::tryOpen() {
  std::string message;
  const HistoryOpen result = openHistoryFile(config_.file, db_, message);
  if (result == HistoryOpen::kFailed) {
    if (!openFailing_) config_.log(message + "; trying again later");
    openFailing_ = true;
    nextTry_ = Clock::now() + config_.retryPause;
    return;
  }
  if (result == HistoryOpen::kMovedAside) config_.log(message);
  if (openFailing_) config_.log("History database " + config_.file.string() + " is open again");
  openFailing_ = false;
  nextMaintenance_ = {};
}

void HistoryStore::writePending() {
  queue_.drainInto(pending_);
  if (const uint64_t dropped = queue_.takeDropped(); dropped > 0) {
    config_.log("History: " + std::to_string(dropped) +
                " reading(s) dropped, the writer fell behind");
  }
  if (pending_.size() > kMaxPending) {
    // The oldest go first: the newest say most about the device now.
    pending_.erase(pending_.begin(), pending_.end() - kMaxPending);
  }
  if (pending_.empty() || !db_ || Clock::now() < nextTry_) return;
  if (writeBatch()) {
    pending_.clear();
    if (failing_) config_.log("History database " + config_.file.string() + " is written again");
    failing_ = false;
    return;
  }
  if (!failing_) {
    config_.log("History database " + config_.file.string() + " cannot be written (" +
                db_.lastError() + "); the readings are kept and written later");
  }
  failing_ = true;
  nextTry_ = Clock::now() + config_.retryPause;
}

bool HistoryStore::writeBatch() {
  if (db_.exec("BEGIN IMMEDIATE") != SQLITE_OK) return false;
  SqliteStatement raw(db_, kInsertRaw), minute(db_, kUpsertMinute), hour(db_, kUpsertHour);
  bool ok = raw.ok() && minute.ok() && hour.ok();
  for (size_t i = 0; ok && i < pending_.size(); ++i) {
    const Reading& r = pending_[i];
    const auto relay1 = static_cast<int64_t>(r.relay1), relay2 = static_cast<int64_t>(r.relay2);
    raw.bind(1, r.timeMs);
    raw.bind(2, r.temperature);
    raw.bind(3, r.humidity);
    raw.bind(4, relay1);
    raw.bind(5, relay2);
    ok = raw.step() == SQLITE_DONE;
    raw.reset();
    // A second reading at a time already stored is not counted again.
    if (!ok || sqlite3_changes(db_.get()) == 0) continue;
    const std::pair<SqliteStatement*, int64_t> rollups[] = {{&minute, 60000}, {&hour, 3600000}};
    for (const auto& [statement, step] : rollups) {
      statement->bind(1, floorTo(r.timeMs, step));
      statement->bind(2, r.timeMs);
      statement->bind(3, r.temperature);
      statement->bind(4, r.humidity);
      statement->bind(5, relay1);
      statement->bind(6, relay2);
      ok = ok && statement->step() == SQLITE_DONE;
      statement->reset();
    }
  }
  if (ok && db_.exec("COMMIT") == SQLITE_OK) return true;
  db_.exec("ROLLBACK");
  return false;
}

void HistoryStore::keepWithinRetention() {
  const int64_t now = config_.nowMs();
  const HistoryRetention& keep = config_.retention;
  struct Cut {
    const char* sql;
    int64_t before;
  };
  const Cut cuts[] = {
      {"DELETE FROM raw WHERE t < ?1", now - keep.rawDays * kDayMs},
      {"DELETE FROM minute WHERE t < ?1", now - keep.minuteDays * kDayMs},
      {"DELETE FROM hour WHERE t < ?1", now - keep.minuteDays * kDayMs},
  };
  if (db_.exec("BEGIN IMMEDIATE") != SQLITE_OK) return;
  bool ok = true;
  for (const Cut& cut : cuts) {
    SqliteStatement statement(db_, cut.sql);
    if (!statement.ok()) {
      ok = false;
      break;
    }
    statement.bind(1, cut.before);
    ok = ok && statement.step() == SQLITE_DONE;
  }
  if (!ok || db_.exec("COMMIT") != SQLITE_OK) db_.exec("ROLLBACK");
}

}  // namespace zol
