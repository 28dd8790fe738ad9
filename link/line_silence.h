// The silence Modbus RTU keeps between frames on a shared line: a request may
// start only 3.5 characters after the last byte on the line, whoever sent it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zol {

// One character: start bit, 8 data bits, parity or a second stop bit, stop bit.
std::chrono::microseconds characterTime(int32_t baudRate);
// 3.5 characters; above 19200 baud Modbus fixes it at 1.75 ms.
std::chrono::microseconds interFrameSilence(int32_t baudRate);

// When the line last carried a byte, as far as the master can tell, and so
// when it may send again.
class LineSilence {
 public:
  using Clock = std::chrono::steady_clock;

  void setBaudRate(int32_t baudRate);
  // A port opened at `at`: nothing is known of the line, which may have been
  // busy a moment ago, so a whole silence is kept from now.
  void opened(Clock::time_point at) { lastByteEnd_ = at; }
  // `count` bytes were handed to the port at `start`: a UART sends them one
  // after the other, the last ending no earlier than `count` characters later.
  void sent(Clock::time_point start, size_t count);
  // A byte had come in by `at`.
  void heard(Clock::time_point at);
  // The earliest moment the next request may start.
  Clock::time_point quietFrom() const { return lastByteEnd_ + silence_; }
  // Sleeps until quietFrom(), and not at all when it has passed.
  void await() const;

 private:
  std::chrono::microseconds characterTime_ = characterTime(19200);
  std::chrono::microseconds silence_ = interFrameSilence(19200);
  Clock::time_point lastByteEnd_{};
};

}  // namespace zol
