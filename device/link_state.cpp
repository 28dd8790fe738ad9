/*
 * Maps the device thread's read and port events onto a link state, and stamps when that state
 * began.
 */
#include "device/link_state.h"

namespace zol {

const char* linkStateName(LinkState state) {
  switch (state) {
    case LinkState::kNoDevice:
      return "no device";
    case LinkState::kLive:
      return "live";
    case LinkState::kNotAnswering:
      return "not answering";
    case LinkState::kPortLost:
      return "port lost";
  }
  // Reached only for a value outside the enum.
  return "no device";
}

void LinkTracker::enter(LinkState state, int64_t nowMs) {
  state_ = state;
  sinceMs_ = nowMs;
}

bool LinkTracker::noteRead(bool answered, int64_t nowMs) {
  const LinkState before = state_;
  // A failed read while the port is lost keeps the port-lost state, so that outage is not
  // relabelled as silence.
  const LinkState after = answered                         ? LinkState::kLive
                          : before == LinkState::kPortLost ? LinkState::kPortLost
                                                           : LinkState::kNotAnswering;
  if (after == before) return false;
  enter(after, nowMs);
  // Coming live from no device is first contact, not the end of an outage, so it returns false.
  return after == LinkState::kLive && before != LinkState::kNoDevice;
}

void LinkTracker::notePortLost(int64_t nowMs) {
  if (state_ != LinkState::kPortLost) enter(LinkState::kPortLost, nowMs);
}

void LinkTracker::notePortBack() {
  // sinceMs_ is left unchanged, so the outage is still timed from when the port went.
  if (state_ == LinkState::kPortLost) state_ = LinkState::kNotAnswering;
}

void LinkTracker::noteNoDevice(int64_t nowMs) {
  if (state_ != LinkState::kNoDevice) enter(LinkState::kNoDevice, nowMs);
}

}  // namespace zol
