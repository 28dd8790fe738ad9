#include <pthread.h>
#include <signal.h>

#include "server/server_platform.h"
#include "server/systemd_service.h"

namespace zol {
namespace {

std::unique_ptr<SystemdService> systemd;

sigset_t endingSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  return ending;
}

}  // namespace

void prepareClosingRequests() {
  // A reader of the log that goes away must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM are taken by sigwait below; blocked before any thread
  // starts, so that no other thread receives them.
  const sigset_t ending = endingSignals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

std::string waitForClosingRequest() {
  const sigset_t ending = endingSignals();
  int signal = 0;
  sigwait(&ending, &signal);
  return signal == SIGINT ? "Interrupted: closing" : "Terminated: closing";
}

void closingDone() {}

// The server has no window of its own here: whoever runs it opens the site.
bool showSite(const std::string&) {
  return true;
}

void adaptDeviceConfig(DeviceThreadConfig&) {}

std::unique_ptr<CoreListener> unattendedLog(const std::filesystem::path&, CoreOptions&) {
  return nullptr;
}

void serviceReady(Core& program) {
  if (!program.serverRunning() || !program.deviceThreadStarted()) return;
  systemd = std::make_unique<SystemdService>(SystemdEnvironment::fromProcess());
  systemd->ready(program.httpPort(), [&program] { return program.state().beats(); });
}

void serviceStopping() {
  if (systemd) systemd->stopping();
  systemd.reset();
}

}  // namespace zol
