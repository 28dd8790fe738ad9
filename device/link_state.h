// One word for whether the readings and settings the program shows are the
// device's own right now: the site shows "Live" only for fresh reads.
#pragma once

#include <cstdint>
#include <optional>

namespace zol {

enum class LinkState {
  kNoDevice,      // no device found, or the link was ended
  kLive,          // the last read answered
  kNotAnswering,  // a read failed after the last good one
  kPortLost,      // the serial port went away
};

// "no device", "live", "not answering", "port lost".
const char* linkStateName(LinkState state);

// The link's state and when it began, moved on by what the device thread
// tells. Not locked: DeviceState holds it under its lock.
class LinkTracker {
 public:
  LinkState state() const { return state_; }
  std::optional<int64_t> sinceMs() const { return sinceMs_; }

  // The device answered a read or not (a refusal is an answer); true when it
  // ended an outage.
  bool noteRead(bool answered, int64_t nowMs);
  void notePortLost(int64_t nowMs);
  // The port is open again; the outage goes on from when the port went.
  void notePortBack();
  void noteNoDevice(int64_t nowMs);

 private:
  void enter(LinkState state, int64_t nowMs);

  LinkState state_ = LinkState::kNoDevice;
  std::optional<int64_t> sinceMs_;
};

}  // namespace zol
