// One word for whether the readings and settings the program shows are the
// device's own right now: the site shows "Live" only for fresh reads.
#pragma once

namespace zol {

enum class LinkState {
  kNoDevice,      // no device found, or the link was ended
  kLive,          // the last read answered
  kNotAnswering,  // a read failed after the last good one
  kPortLost,      // the serial port went away
};

// "no device", "live", "not answering", "port lost".
const char* linkStateName(LinkState state);

}  // namespace zol
