#include "server/systemd_service.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "server/systemd_notify.h"

namespace zol {
namespace {

// A whole positive decimal number, or zero.
uint64_t positiveNumber(const char* text) {
  if (!text || !*text) return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return *end == '\0' ? value : 0;
}

}  // namespace

SystemdEnvironment SystemdEnvironment::fromProcess() {
  SystemdEnvironment environment;
  environment.notifySocket = notifySocketFromEnvironment();
  // WATCHDOG_PID, when set, says which process the watchdog is meant for.
  const uint64_t pid = positiveNumber(std::getenv("WATCHDOG_PID"));
  if (pid == 0 || pid == static_cast<uint64_t>(::getpid())) {
    environment.watchdogInterval =
        std::chrono::microseconds(positiveNumber(std::getenv("WATCHDOG_USEC")));
  }
  return environment;
}

SystemdService::SystemdService(SystemdEnvironment environment)
    : environment_(std::move(environment)) {}

SystemdService::~SystemdService() {
  if (watchdog_) watchdog_->stop();
}

void SystemdService::ready(uint16_t httpPort, std::function<uint64_t()> deviceBeats) {
  if (environment_.notifySocket.empty()) return;
  notifyServiceManager(environment_.notifySocket, "READY=1");
  if (environment_.watchdogInterval.count() <= 0) return;
  WatchdogConfig config;
  config.notifySocket = environment_.notifySocket;
  // Half systemd's limit, as it asks, so that one late check costs nothing.
  config.period = std::max(
      std::chrono::milliseconds(1),
      std::chrono::duration_cast<std::chrono::milliseconds>(environment_.watchdogInterval / 2));
  config.httpPort = httpPort;
  // A status request slower than this counts as no answer.
  config.httpDeadline = std::max(std::chrono::milliseconds(1000), config.period / 3);
  config.deviceBeats = std::move(deviceBeats);
  watchdog_ = std::make_unique<ServiceWatchdog>(std::move(config));
}

void SystemdService::stopping() {
  if (watchdog_) watchdog_->stop();
  notifyServiceManager(environment_.notifySocket, "STOPPING=1");
}

}  // namespace zol
