// zol-server under systemd (Type=notify, WatchdogSec=): READY=1 once the site
// listens and the device thread runs, WATCHDOG=1 while both make progress,
// STOPPING=1 when closing begins. Without $NOTIFY_SOCKET nothing is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/service_watchdog.h"

namespace zol {

struct SystemdEnvironment {
  std::string notifySocket;  // empty: not started by systemd
  // systemd's WatchdogSec; zero: no watchdog.
  std::chrono::microseconds watchdogInterval{0};

  // $NOTIFY_SOCKET and $WATCHDOG_USEC (unless $WATCHDOG_PID names another process).
  static SystemdEnvironment fromProcess();
};

class SystemdService {
 public:
  explicit SystemdService(SystemdEnvironment environment);
  ~SystemdService();  // stops the watchdog
  SystemdService(const SystemdService&) = delete;
  SystemdService& operator=(const SystemdService&) = delete;

  // The site listens on `httpPort` and the device thread runs.
  void ready(uint16_t httpPort, std::function<uint64_t()> deviceBeats);
  // Closing begins: no more pings.
  void stopping();
  // The watchdog's thread, while it runs (tests wait on its checks).
  const ServiceWatchdog* watchdog() const { return watchdog_.get(); }

 private:
  SystemdEnvironment environment_;
  std::unique_ptr<ServiceWatchdog> watchdog_;
};

}  // namespace zol
