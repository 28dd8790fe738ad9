// The service manager's watchdog: a thread that says "WATCHDOG=1" only while
// the device thread goes round its loop and the site answers. When either
// hangs the pings stop, and systemd restarts the service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zol {

struct WatchdogConfig {
  std::string notifySocket;
  // Checked and pinged every `period` (systemd asks for half its WatchdogSec).
  std::chrono::milliseconds period{15000};
  uint16_t httpPort = 0;
  // How long the site may take to answer one status request.
  std::chrono::milliseconds httpDeadline{3000};
  // A count that moves while the device thread goes round.
  std::function<uint64_t()> deviceBeats;
};

class ServiceWatchdog {
 public:
  explicit ServiceWatchdog(WatchdogConfig config);  // starts the thread
  ~ServiceWatchdog();                               // stops it
  ServiceWatchdog(const ServiceWatchdog&) = delete;
  ServiceWatchdog& operator=(const ServiceWatchdog&) = delete;

  void stop();  // idempotent; returns when the thread has ended
  // Checks done so far, pinged or not (tests wait on it).
  uint64_t checks() const;

 private:
  void run();

  WatchdogConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  uint64_t checks_ = 0;
  std::thread thread_;
};

}  // namespace zol
