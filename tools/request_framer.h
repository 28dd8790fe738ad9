// Cuts the byte stream from the master into request frames. Every request
// the device takes is 8 bytes (Modbus, CRC-16/MODBUS) or 6 bytes (version
// request, CRC-16/ARC check byte), so a frame is recognised when its last
// byte arrives and its check fits, whatever garbage came before it; a
// silent line drops an unfinished frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace zol::sim {

using Clock = std::chrono::steady_clock;

struct RequestFrame {
  std::vector<uint8_t> bytes;
  Clock::time_point firstByteAt;
  Clock::time_point lastByteAt;
  // Silence on the line before the first byte (see LineTimeline).
  Clock::duration quietBefore = Clock::duration::max();
};

bool isModbusRequest(const uint8_t* bytes, size_t count);
// 01, 0x80|id, 0x8E, 04 and the check byte in two halves, 0x80|high, 0x80|low.
bool isVersionRequest(const uint8_t* bytes, size_t count);

class RequestFramer {
 public:
  // Appends bytes that arrived at `at`, the first after `quietBefore` of
  // silence and the rest back to back; returns the frames they completed.
  std::vector<RequestFrame> feed(const uint8_t* bytes, size_t count, Clock::time_point at,
                                 Clock::duration quietBefore = Clock::duration::max());
  // Called when the line has been quiet for the inter-frame gap.
  void lineIdle() { pending_.clear(); }
  bool hasPartialFrame() const { return !pending_.empty(); }
  Clock::time_point lastByteAt() const { return lastAt_; }

 private:
  struct Byte {
    uint8_t value;
    Clock::time_point at;
    Clock::duration quietBefore;
  };
  std::deque<Byte> pending_;
  Clock::time_point lastAt_{};
};

}  // namespace zol::sim
