#include <pthread.h>
#include <signal.h>

#include "server/server_platform.h"

namespace zol {
namespace {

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

}  // namespace zol
