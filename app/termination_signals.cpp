/*
 * Turns SIGINT and SIGTERM into a Qt signal through a pipe whose two ends sit in a file-scope
 * array. The handler writes the signal number as one byte; a socket notifier on the read end calls
 * readPipe on the event loop, which emits once per byte.
 */
#include "app/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace zol::app {

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int signalNumber) {
  // The interrupted code may be about to read errno, which write can change.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // A full pipe already holds a pending request; dropping this one loses nothing.
  [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
  errno = savedErrno;
}

void setHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls cut short by the signal resume rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  // On failure notifier_ stays null, installed() reports false and no handler is set.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
  setHandler(SIGINT, onSignal);
  setHandler(SIGTERM, onSignal);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  // Default handlers go back before the descriptors close, so a late signal cannot write to a
  // closed or reused descriptor.
  setHandler(SIGINT, SIG_DFL);
  setHandler(SIGTERM, SIG_DFL);
  delete notifier_;
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  pipeFds[0] = pipeFds[1] = -1;
}

// The read end is non-blocking, so the loop drains every queued byte and stops when read returns
// -1.
void TerminationSignals::readPipe() {
  unsigned char byte = 0;
  while (::read(pipeFds[0], &byte, 1) == 1) emit terminationRequested(byte);
}

}  // namespace zol::app
