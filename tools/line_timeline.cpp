/*
 * Turns the times a pseudo-terminal's bytes were read and written into the silence before each
 * master request. It keeps the end of the master's last byte and the end of the last byte on
 * either side.
 */
#include "tools/line_timeline.h"

#include <algorithm>

#include "tools/line_writer.h"

namespace zol::sim {

std::chrono::microseconds interFrameSilence(int32_t baudRate) {
  if (baudRate > 19200) return std::chrono::microseconds(1750);
  // At 9600 baud, for example, 35 * 1,100,000 / 9600 gives 4010 µs, which is 3.5 characters of 11
  // bits.
  return std::chrono::microseconds(35 * 1'100'000LL / std::max<int32_t>(baudRate, 1));
}

LineTimeline::LineTimeline(bool paced, int32_t baudRate)
    : paced_(paced), byteTime_(byteTime(baudRate)), silence_(interFrameSilence(baudRate)) {}

Clock::duration LineTimeline::masterBytes(size_t count, Clock::time_point at) {
  if (talkedOver_) {
    // Sent during the reply: whenever they really went out, they ran into it,
    // and ended no earlier than it did.
    talkedOver_ = false;
    masterEnd_ = lineEnd_;
    return Clock::duration::zero();
  }
  const Clock::time_point start = paced_ ? std::max(at, masterEnd_) : at;
  // Until something has been heard, the line counts as silent for ever, so the first request is
  // never too soon.
  const Clock::duration quiet = heard_ ? start - lineEnd_ : Clock::duration::max();
  masterEnd_ = paced_ ? start + byteTime_ * static_cast<int>(count) : at;
  lineEnd_ = std::max(lineEnd_, masterEnd_);
  heard_ = true;
  return quiet;
}

void LineTimeline::deviceSent(Clock::time_point at, bool talkedOver) {
  lineEnd_ = std::max(lineEnd_, at);
  talkedOver_ = talkedOver;
  heard_ = true;
}

}  // namespace zol::sim
