/*
 * Runs every hand-over on a separate "UI" thread while the calling thread blocks until that call
 * has run, and records each control change into one Controls value. The control setters and
 * getters share `controls_` and `line_` under `mutex_`. The hand-over queue has its own lock,
 * `queueMutex_`. After each recorded change, `changed()` wakes `waitUntil`, which re-checks its
 * condition on every wake-up and at least every 50 ms. The destructor sets `quit_` and joins the
 * UI thread, and any calls still queued run before it exits.
 */
#include "fake_host.h"

#include <algorithm>
#include <future>

namespace zol::testing {

// The queue lock is released while a call runs, so the call can take `mutex_` and new hand-overs
// can be queued meanwhile. The loop ends only when the queue is empty, so `quit_` alone never
// drops a queued call.
FakeHost::FakeHost()
    : ui_([this] {
        std::unique_lock lock(queueMutex_);
        for (;;) {
          queueChanged_.wait(lock, [this] { return quit_ || !queue_.empty(); });
          if (queue_.empty()) return;
          std::function<void()>* call = queue_.front();
          queue_.pop_front();
          lock.unlock();
          (*call)();
          lock.lock();
        }
      }) {}

FakeHost::~FakeHost() {
  {
    std::lock_guard lock(queueMutex_);
    // Setting `quit_` under the queue lock keeps the waiting predicate from missing it between its
    // check and its sleep.
    quit_ = true;
  }
  queueChanged_.notify_all();
  ui_.join();
}

void FakeHost::handOver(const std::function<void()>& call) {
  std::promise<void> ran;
  // `task` lives on this stack frame and the queue holds only its address. The wait on `ran` keeps
  // the frame alive until the UI thread has run it.
  std::function<void()> task = [&] {
    call();
    ran.set_value();
  };
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(&task);
  }
  queueChanged_.notify_all();
  ran.get_future().wait();
  {
    std::lock_guard lock(mutex_);
    // A hand-over is counted only after its call has finished on the UI thread.
    ++controls_.handOvers;
  }
  changed();
}

void FakeHost::changed() {
  changed_.notify_all();
}

// Runs a statement, which may have several semicolon-separated steps, under `mutex_`. It then
// notifies waiters after the lock is released.
#define ZOL_RECORD(statement)     \
  {                               \
    std::lock_guard lock(mutex_); \
    statement;                    \
  }                               \
  changed();

void FakeHost::appendLog(const std::string& line) {
  ZOL_RECORD(controls_.log.push_back(line))
}
void FakeHost::setSerialLabel(const std::string& text) {
  ZOL_RECORD(controls_.label = text)
}
void FakeHost::portBoxAdd(const std::string& name) {
  ZOL_RECORD(controls_.ports.push_back(name))
}
void FakeHost::portBoxSetEditText(const std::string& text) {
  ZOL_RECORD(controls_.portEditText = text)
}
void FakeHost::portBoxSelectFirst() {
  ZOL_RECORD(if (!controls_.ports.empty()) controls_.portEditText = controls_.ports.front())
}
void FakeHost::adrBoxClear() {
  ZOL_RECORD(controls_.ids.clear(); controls_.adrSelected = -1)
}
void FakeHost::adrBoxAdd(const std::string& id) {
  ZOL_RECORD(controls_.ids.push_back(id))
}
void FakeHost::adrBoxSelectFirst() {
  ZOL_RECORD(if (!controls_.ids.empty()) controls_.adrSelected = 0)
}
void FakeHost::gaugeSetRange(int minimum, int maximum) {
  ZOL_RECORD(controls_.gaugeMin = minimum; controls_.gaugeMax = maximum)
}
void FakeHost::gaugeSetProgress(int progress) {
  // Progress is clamped to the range set last. For example, progress 0 with range 1..247 records
  // 1.
  ZOL_RECORD(controls_.gaugeProgress = std::clamp(progress, controls_.gaugeMin, controls_.gaugeMax))
}
void FakeHost::setSearchEnabled(bool enabled) {
  ZOL_RECORD(controls_.searchEnabled = enabled)
}
void FakeHost::setStartEnabled(bool enabled) {
  ZOL_RECORD(controls_.startEnabled = enabled)
}
void FakeHost::typePort(const std::string& name) {
  ZOL_RECORD(controls_.portEditText = name)
}
void FakeHost::setSerialParameters(const LineParameters& line) {
  ZOL_RECORD(line_ = line)
}

#undef ZOL_RECORD

int FakeHost::portBoxCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(controls_.ports.size());
}
std::string FakeHost::portBoxCurrentText() {
  std::lock_guard lock(mutex_);
  return controls_.portEditText;
}
int FakeHost::adrBoxCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(controls_.ids.size());
}
LineParameters FakeHost::serialParameters() {
  std::lock_guard lock(mutex_);
  return line_;
}
std::string FakeHost::serialDialogLabel() {
  // A fixed label, whatever `setSerialParameters` stored.
  return "19200,Even,8,1";
}

bool FakeHost::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (true) {
    // `done` runs without `mutex_` held because it may call `logHas` or `controls()`, which lock
    // the same non-recursive mutex.
    lock.unlock();
    const bool ok = done();
    lock.lock();
    if (ok) return true;
    // Re-check at least every 50 ms for conditions the host does not see change.
    const auto wakeAt =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    // With a 120 ms timeout and no changes, the checks fall at about 0, 50, 100 and 120 ms. Once
    // the deadline passes, `done` gets one last check.
    if (changed_.wait_until(lock, wakeAt) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return done();
    }
  }
}

bool FakeHost::logHas(const std::string& line) const {
  std::lock_guard lock(mutex_);
  return std::find(controls_.log.begin(), controls_.log.end(), line) != controls_.log.end();
}

bool FakeHost::waitForLog(const std::string& line, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return logHas(line); }, timeout);
}

FakeHost::Controls FakeHost::controls() const {
  std::lock_guard lock(mutex_);
  return controls_;
}

}  // namespace zol::testing
