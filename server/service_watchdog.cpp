#include "server/service_watchdog.h"

#include "server/loopback_status.h"
#include "server/systemd_notify.h"

namespace zol {

ServiceWatchdog::ServiceWatchdog(WatchdogConfig config) : config_(std::move(config)) {
  thread_ = std::thread([this] { run(); });
}

ServiceWatchdog::~ServiceWatchdog() {
  stop();
}

void ServiceWatchdog::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t ServiceWatchdog::checks() const {
  std::lock_guard lock(mutex_);
  return checks_;
}

void ServiceWatchdog::run() {
  uint64_t lastBeats = config_.deviceBeats();
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, config_.period, [this] { return stop_; })) {
    lock.unlock();
    // The device thread must have gone round since the last check, however
    // long it waits for a search or a port: it beats on every turn.
    const uint64_t beats = config_.deviceBeats();
    const bool deviceMoved = beats != lastBeats;
    lastBeats = beats;
    const bool siteAnswers = statusAnswers(config_.httpPort, config_.httpDeadline);
    if (deviceMoved && siteAnswers) notifyServiceManager(config_.notifySocket, "WATCHDOG=1");
    lock.lock();
    ++checks_;
  }
}

}  // namespace zol
