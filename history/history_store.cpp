/*
 * Runs the history's writer thread: add() queues readings from other threads, and run() wakes once
 * a batch period, or at once for a flush or a stop. It drains the queue into pending_, writes that
 * in one transaction and, once a maintenance period, trims rows past their retention. The mutex
 * guards only the stop flag, the adoption request and the flush counters; the database, pending_
 * and the failure flags are touched by the writer thread alone. A failed open or write sets
 * nextTry_ one retry pause ahead, and the readings wait in pending_ until then.
 */
#include "history/history_store.h"

#include <algorithm>

#include "history/history_devices.h"
#include "history/history_file.h"
#include "history/history_writes.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;

int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HistoryStore::HistoryStore(HistoryStoreConfig config) : config_(std::move(config)) {
  // A config without a clock or a log gets the system time and a log that drops every line, so
  // later code never has to check for them.
  if (!config_.nowMs) config_.nowMs = systemNowMs;
  if (!config_.log) config_.log = [](const std::string&) {};
}

HistoryStore::~HistoryStore() {
  stop();
}

void HistoryStore::start() {
  // A second start() while the thread runs does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void HistoryStore::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined only when still running, so the destructor's call after an explicit stop() returns at
  // once.
  if (thread_.joinable()) thread_.join();
}

void HistoryStore::adoptDefaultDevice(const DeviceKey& device) {
  std::lock_guard lock(mutex_);
  adopt_ = device;
}

bool HistoryStore::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Each flush takes a higher ticket, and a pass marks done only the tickets it saw before it
  // began, so a pass already under way does not satisfy a later flush. The wait also ends once
  // stop is set; false means the timeout ran out.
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
    // Read before unlocking: a flush asked for during the pass is left to the next round.
    const uint64_t asked = flushAsked_;
    const bool flushing = asked > flushDone_;
    lock.unlock();
    if (flushing) nextTry_ = {};  // a flush tries now, whatever the pause
    if (!db_ && !upgradeFailed_ && Clock::now() >= nextTry_) tryOpen();
    writePending();
    if (db_ && Clock::now() >= nextMaintenance_) {
      keepWithinRetention();
      nextMaintenance_ = Clock::now() + config_.maintenancePeriod;
    }
    lock.lock();
    flushDone_ = std::max(flushDone_, asked);
    flushed_.notify_all();
    // A stop still gets one full pass first, so what was queued is written before the thread ends.
    if (stopping) break;
  }
  lock.unlock();
  db_.close();
}

void HistoryStore::tryOpen() {
  std::string message;
  const HistoryOpen result = openHistoryFile(config_.file, db_, message);
  if (result == HistoryOpen::kNotUpgraded) {
    config_.log(message);
    // Never retried: run() skips tryOpen() while this is set.
    upgradeFailed_ = true;
    return;
  }
  if (result == HistoryOpen::kFailed) {
    // Logged once per stretch of failures; a later success logs the recovery.
    if (!openFailing_) config_.log(message + "; trying again later");
    openFailing_ = true;
    nextTry_ = Clock::now() + config_.retryPause;
    return;
  }
  if (result == HistoryOpen::kMovedAside || result == HistoryOpen::kUpgraded) config_.log(message);
  if (openFailing_) config_.log("History database " + config_.file.string() + " is open again");
  openFailing_ = false;
  // A fresh open is trimmed to retention on the next pass.
  nextMaintenance_ = {};
}

void HistoryStore::writePending() {
  queue_.drainInto(pending_);
  // After the drain: a reading added after adoptDefaultDevice() is drained
  // only once the request can be seen here, so the adoption comes first.
  std::optional<DeviceKey> adopt;
  {
    std::lock_guard lock(mutex_);
    adopt = adopt_;
  }
  if (const uint64_t dropped = queue_.takeDropped(); dropped > 0) {
    config_.log("History: " + std::to_string(dropped) +
                " reading(s) dropped, the writer fell behind");
  }
  // The newest kMaxPending readings survive a long outage; older ones are dropped.
  if (pending_.size() > kMaxPending) {
    // The oldest go first: the newest say most about the device now.
    pending_.erase(pending_.begin(), pending_.end() - kMaxPending);
  }
  // Readings are still drained and bounded while the file is closed or a pause runs, so the queue
  // does not fill up.
  if (!db_ || Clock::now() < nextTry_) return;
  if (adopt) {
    // Until it is done the readings wait too: written first, they would
    // have to be merged with the adopted ones.
    if (!adoptLegacyReadings(db_, *adopt)) return noteWriteFailure();
    std::lock_guard lock(mutex_);
    // Cleared only when no newer adoption was asked for in the meantime.
    if (adopt_ == adopt) adopt_.reset();
  }
  if (pending_.empty()) return;
  if (!writeBatch()) return noteWriteFailure();
  pending_.clear();
  if (failing_) config_.log("History database " + config_.file.string() + " is written again");
  failing_ = false;
}

void HistoryStore::noteWriteFailure() {
  if (!failing_) {
    config_.log("History database " + config_.file.string() + " cannot be written (" +
                db_.lastError() + "); the readings are kept and written later");
  }
  failing_ = true;
  nextTry_ = Clock::now() + config_.retryPause;
}

bool HistoryStore::writeBatch() {
  return writeReadings(db_, pending_);
}

void HistoryStore::keepWithinRetention() {
  keepWithin(db_, config_.retention, config_.nowMs());
}

}  // namespace zol
