/*
 * Keeps one snapshot of what a window would show, changed only under a mutex. Each event handler
 * hands a small change to record, which applies it under the lock and then wakes every waiter.
 * waitUntil lets a test block until a condition on that snapshot, or on other state, holds or the
 * time runs out.
 */
#include "recording_events.h"

#include <algorithm>

namespace zol::testing {

template <typename Change>
void RecordingEvents::record(Change change) {
  {
    std::lock_guard lock(mutex_);
    change(shown_);
  }
  // Notified after the lock is released, so woken waiters do not at once block on the mutex.
  changed_.notify_all();
}

void RecordingEvents::logLine(const std::string& line) {
  record([&](Shown& s) { s.log.push_back(line); });
}
void RecordingEvents::serialLabel(const std::string& text) {
  record([&](Shown& s) { s.label = text; });
}
void RecordingEvents::portScanStarted() {
  record([](Shown& s) {
    s.ports.clear();
    s.chosenPort.clear();
  });
}
void RecordingEvents::portFound(const std::string& name) {
  record([&](Shown& s) { s.ports.push_back(name); });
}
void RecordingEvents::portScanEnded() {
  // The list's text becomes the first port found, or empty when the scan found none.
  record([](Shown& s) { s.chosenPort = s.ports.empty() ? "" : s.ports.front(); });
}
void RecordingEvents::portRenamed(const std::string& name) {
  record([&](Shown& s) { s.chosenPort = name; });
}
void RecordingEvents::searchStarted() {
  record([](Shown& s) { s.ids.clear(); });
}
void RecordingEvents::deviceFound(uint8_t id) {
  record([&](Shown& s) { s.ids.push_back(std::to_string(id)); });
}
void RecordingEvents::progressRange(int minimum, int maximum) {
  record([&](Shown& s) {
    s.gaugeMin = minimum;
    // A maximum below the minimum collapses the range, e.g. (5, 2) gives 5..5, and the current
    // progress is pulled into the new range.
    s.gaugeMax = std::max(minimum, maximum);
    s.gaugeProgress = std::clamp(s.gaugeProgress, s.gaugeMin, s.gaugeMax);
  });
}
void RecordingEvents::progress(int value) {
  record([&](Shown& s) { s.gaugeProgress = std::clamp(value, s.gaugeMin, s.gaugeMax); });
}
void RecordingEvents::searchEnabled(bool enabled) {
  record([&](Shown& s) { s.searchEnabled = enabled; });
}
void RecordingEvents::startEnabled(bool enabled) {
  record([&](Shown& s) { s.startEnabled = enabled; });
}

bool RecordingEvents::waitUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    // The lock is dropped while `done` runs because it may call logHas or shown, which take the
    // same mutex and would deadlock.
    lock.unlock();
    if (done()) return true;
    lock.lock();
    // The deadline is checked only after `done` failed, so a condition that holds at the last
    // check still returns true.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // State changes that are no events (a decode) are seen within a few ms.
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

bool RecordingEvents::waitForLog(const std::string& line, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return logHas(line); }, timeout);
}

RecordingEvents::Shown RecordingEvents::shown() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller reads it without holding the lock.
  return shown_;
}

bool RecordingEvents::logHas(const std::string& line) const {
  std::lock_guard lock(mutex_);
  return std::find(shown_.log.begin(), shown_.log.end(), line) != shown_.log.end();
}

}  // namespace zol::testing
