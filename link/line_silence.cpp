/*
 * Turns the baud rate into a character time and the Modbus gap between frames, tracks when the
 * line last carried a byte, and waits out that gap before a request.
 */
#include "link/line_silence.h"

#include <algorithm>
#include <thread>

namespace zol {

std::chrono::microseconds characterTime(int32_t baudRate) {
  // 11 bits at 9600 baud: 11,000,000 / 9600 = 1145 µs; a rate of 0 or less is treated as 1.
  return std::chrono::microseconds(11'000'000LL / std::max<int32_t>(baudRate, 1));
}

std::chrono::microseconds interFrameSilence(int32_t baudRate) {
  if (baudRate > 19200) return std::chrono::microseconds(1750);
  // At 9600 baud: 35 × 1,100,000 / 9600 = 4010 µs, which is 3.5 characters.
  return std::chrono::microseconds(35 * 1'100'000LL / std::max<int32_t>(baudRate, 1));
}

void LineSilence::setBaudRate(int32_t baudRate) {
  characterTime_ = characterTime(baudRate);
  silence_ = interFrameSilence(baudRate);
}

void LineSilence::sent(Clock::time_point start, size_t count) {
  const Clock::time_point end = start + characterTime_ * static_cast<int64_t>(count);
  // lastByteEnd_ never moves back, and it is never set earlier than now.
  lastByteEnd_ = std::max({lastByteEnd_, end, Clock::now()});
}

void LineSilence::heard(Clock::time_point at) {
  lastByteEnd_ = std::max(lastByteEnd_, at);
}

void LineSilence::await() const {
  const Clock::time_point from = quietFrom();
#ifdef _WIN32
  // Windows sleeps in ticks of up to 15.6 ms, many times the silence: the
  // last tick of a wait is spent yielding instead.
  constexpr std::chrono::milliseconds kTick{16};
  if (from - Clock::now() > kTick) std::this_thread::sleep_until(from - kTick);
  while (Clock::now() < from) std::this_thread::yield();
#else
  if (Clock::now() < from) std::this_thread::sleep_until(from);
#endif
}

}  // namespace zol
