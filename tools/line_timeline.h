// When the line last carried a byte, from either side: what tells a request
// that began after the 3.5 quiet characters Modbus RTU puts between frames
// from one that ran into the byte before it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tools/request_framer.h"

namespace zol::sim {

// 3.5 characters of 11 bits; above 19200 baud Modbus fixes it at 1.75 ms.
std::chrono::microseconds interFrameSilence(int32_t baudRate);

// A pseudo-terminal carries no timing of its own and hands the master's bytes
// over in bursts, so the line is modelled from what can be known for sure:
// - a master byte started no later than it was read, and no earlier than the
//   byte before it ended on a paced wire: the read time gives the most
//   silence before a request;
// - a reply's last byte ended no earlier than just before it was written,
//   and the master cannot have heard it before that;
// - bytes already waiting when a reply's last byte went out began during it.
// A master that waits its 3.5 characters after what it heard is thus never
// taken for one that sent too soon, however late this thread runs, with one
// exception: a request read only after the master's next one (which the
// master sends a time-out later, when nobody answered).
//
// Only a paced line has character times to judge by: unpaced, replies take no
// wire time and a master of any speed may talk to it, so nothing is too soon.
class LineTimeline {
 public:
  LineTimeline(bool paced, int32_t baudRate);

  // `count` bytes of the master's were read at `at`; returns the silence on
  // the line before the first of them (the largest duration at the start).
  Clock::duration masterBytes(size_t count, Clock::time_point at);
  // A reply's last byte was about to be written at `at`. `talkedOver`: the
  // master's next bytes were already waiting then, so they began during the
  // reply, however late this thread reads them.
  void deviceSent(Clock::time_point at, bool talkedOver = false);
  // A request that began after `quiet` ran into the frame before it.
  bool tooSoon(Clock::duration quiet) const { return paced_ && quiet < silence_; }

 private:
  bool paced_;
  Clock::duration byteTime_;
  Clock::duration silence_;
  Clock::time_point masterEnd_{};  // end of the master's last byte on the wire
  Clock::time_point lineEnd_{};    // end of the last byte on the wire, either side
  bool heard_ = false;
  bool talkedOver_ = false;
};

}  // namespace zol::sim
