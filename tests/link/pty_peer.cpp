/*
 * Runs the far end of a pseudo-terminal on its own thread. The constructor opens the master, keeps
 * the slave open and starts serve(), which polls the master and a wake eventfd. Incoming bytes are
 * cut into frames by length; each frame is logged and handed to the current responder, and its
 * reply is written back. Test-thread calls change the shared state under mutex_ and use the
 * eventfd to make serve() stop or close the master. The destructor joins the thread before it
 * closes any descriptor.
 */
#include "tests/link/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace zol::test {

// O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
PtyPeer::PtyPeer() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[64] = {};
  ptsname_r(master_, name, sizeof name);
  path_ = name;
  slaveHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  wakeEvent_ = eventfd(0, EFD_CLOEXEC);
  if (slaveHold_ < 0 || wakeEvent_ < 0) throw std::runtime_error("pseudo-terminal set-up failed");
  thread_ = std::thread([this] { serve(); });
}

// The flag is set under the lock before the wake, so serve() sees it once it drains the eventfd.
PtyPeer::~PtyPeer() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake();
  thread_.join();
  if (master_ >= 0) ::close(master_);
  ::close(slaveHold_);
  ::close(wakeEvent_);
}

void PtyPeer::wake() {
  // Adds one to the eventfd counter. serve()'s read resets it to zero, so several wakes before a
  // read fold into one.
  const uint64_t one = 1;
  (void)!::write(wakeEvent_, &one, sizeof one);
}

void PtyPeer::setResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void PtyPeer::send(const Bytes& bytes) {
  std::lock_guard lock(mutex_);
  if (master_ >= 0 && !bytes.empty()) (void)!::write(master_, bytes.data(), bytes.size());
}

std::vector<PtyPeer::Bytes> PtyPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void PtyPeer::hangUp() {
  std::unique_lock lock(mutex_);
  hangUpRequested_ = true;
  wake();
  // Waits up to 5 s for serve() to close the master and notify. Otherwise it throws.
  if (!hungUp_.wait_for(lock, std::chrono::seconds(5), [this] { return master_ < 0; })) {
    throw std::runtime_error("peer did not hang up");
  }
}

void PtyPeer::serve() {
  Bytes pending;
  for (;;) {
    pollfd fds[2] = {{wakeEvent_, POLLIN, 0}, {master_, POLLIN, 0}};
    // After a hang-up master_ is -1, so only the eventfd is polled.
    if (poll(fds, master_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(wakeEvent_, &count, sizeof count);
      std::lock_guard lock(mutex_);
      // Stop is checked only after a wake, so the destructor must always call wake().
      if (stopRequested_) return;
      // Closed here, not by the caller, so that no poll() ever waits on a closed descriptor.
      if (hangUpRequested_ && master_ >= 0) {
        ::close(master_);
        master_ = -1;
        hungUp_.notify_all();
      }
      continue;
    }
    if (master_ < 0 || !(fds[1].revents & POLLIN)) continue;
    uint8_t chunk[256];
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n <= 0) continue;
    pending.insert(pending.end(), chunk, chunk + n);
    // A version request (second byte with the high bit) is 6 bytes, a Modbus request 8.
    for (;;) {
      // A buffer starting 01 81 is cut at 6 bytes, and one starting 01 03 at 8. A single buffered
      // byte counts as 8, so serve() waits for more.
      const size_t size = pending.size() >= 2 && (pending[1] & 0x80) ? 6 : 8;
      if (pending.size() < size) break;
      const Bytes request(pending.begin(), pending.begin() + static_cast<long>(size));
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
      Responder responder;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The responder is copied under the lock and called outside it. A responder may call
        // send(), which takes mutex_ itself.
        responder = responder_;
      }
      // An empty reply writes nothing, because send() skips empty input.
      if (responder) send(responder(request));
    }
  }
}

}  // namespace zol::test
