// The simulator's sending side: replies go out at once or at the line's
// byte rate, and every wait gives way when the serving thread is woken
// (to stop, or to pull the port).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/request_framer.h"

namespace zol::sim {

// One character on the wire: start bit, 8 data bits, parity or a second
// stop bit, stop bit.
std::chrono::microseconds byteTime(int32_t baudRate);

// An eventfd that wakes the serving thread.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void wake() const;
  void drain() const;
  bool pending() const;
  // Waits until `until`; false when woken first.
  bool waitUntil(Clock::time_point until) const;

 private:
  int fd_ = -1;
};

// Writes `bytes` to the non-blocking `fd` from `notBefore` on; paced, each
// byte once its character time on the wire has passed. Gives up when woken
// or when nobody drains the line. Says when the last byte was about to be
// written and whether the master's next bytes were already waiting then;
// nothing when it was not written.
struct SentReply {
  Clock::time_point lastByteAt;
  bool inputWaiting;
};
std::optional<SentReply> sendReply(int fd, const std::vector<uint8_t>& bytes,
                                   Clock::time_point notBefore, bool paced, int32_t baudRate,
                                   const Waker& waker);

}  // namespace zol::sim
