// What is asked of the device thread and not yet taken: a search, Start,
// halt, a port rescan, a search's cancel, an early poll, stop, and the tests'
// hold on its heartbeat. Not locked: DeviceState holds it under its lock and
// wakes the thread after each request, so a flag is never seen half-set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "link/transport.h"

namespace zol {

inline constexpr uint8_t kFirstSlaveId = 1;
inline constexpr uint8_t kLastSlaveId = 247;

// A search carries everything it needs: the device thread reads no control.
struct SearchRequest {
  std::string portName;
  LineParameters line;
  // The ids tried, in order; a known id makes both the same.
  uint8_t firstId = kFirstSlaveId;
  uint8_t lastId = kLastSlaveId;
  // Poll at once when the device is found, as if Start had been pressed.
  bool startWhenFound = false;
  // Probed before the others when it lies between firstId and lastId; 0: none.
  uint8_t preferredId = 0;
};

class DeviceRequests {
 public:
  void search(SearchRequest request) { search_ = std::move(request); }  // replaces an earlier one
  void start() { start_ = 1; }
  // Drops a pending search and Start with it.
  void halt();
  void rescan() { rescan_ = true; }
  void poll() { poll_ = true; }

  // Takes a pending search, whole, and copies the start flag, which stays;
  // true when a search was taken.
  bool takeSearchAndStart(std::optional<SearchRequest>& search, uint8_t& startCopy);
  bool takeHalt();
  bool takeRescan();
  bool takePoll();

  // Ends the search under way (when `searching`) at its next id, and drops
  // one not yet taken; false when there is neither. A search asked for
  // later is not affected.
  bool cancelSearch(bool searching);
  // True once when the search taken last was cancelled.
  bool takeSearchCancel();

  // A search, halt or rescan waits to be taken.
  bool pending() const { return search_.has_value() || halt_ || rescan_; }
  bool pollPending() const { return poll_; }

  void stop() { stop_ = true; }
  bool stopping() const { return stop_; }

  void holdBeats(bool held) { beatsHeld_ = held; }
  bool beatsHeld() const { return beatsHeld_; }

 private:
  std::optional<SearchRequest> search_;
  uint8_t start_ = 0;
  bool halt_ = false;
  bool rescan_ = false;
  bool poll_ = false;
  // Searches are numbered as the thread takes them; a cancel names the one
  // under way (0: none), so a search asked for after it still runs.
  uint64_t searchesTaken_ = 0;
  uint64_t cancelledSearch_ = 0;
  bool stop_ = false;
  bool beatsHeld_ = false;
};

}  // namespace zol
