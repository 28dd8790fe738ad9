/*
 * Keeps the last eight bytes from the master with their arrival times. After each byte it checks
 * whether the newest 8 bytes form a Modbus request or the newest 6 form a version request. A match
 * becomes a frame and empties the buffer.
 */
#include "tools/request_framer.h"

#include "link/crc.h"

namespace zol::sim {
namespace {

constexpr size_t kModbusLength = 8;
constexpr size_t kVersionLength = 6;
// No request is longer; older bytes can only be garbage.
constexpr size_t kKeep = kModbusLength;

}  // namespace

bool isModbusRequest(const uint8_t* bytes, size_t count) {
  return count == kModbusLength && Crc16(bytes, count) == 0;
}

bool isVersionRequest(const uint8_t* bytes, size_t count) {
  // The second byte must have its high bit set, both check halves must carry 0x8 in their high
  // nibble, and the check byte is rebuilt from their two low nibbles.
  if (count != kVersionLength || bytes[2] != 0x8E || (bytes[1] & 0x80) == 0) return false;
  if ((bytes[4] & 0xF0) != 0x80 || (bytes[5] & 0xF0) != 0x80) return false;
  const uint8_t check = static_cast<uint8_t>((bytes[4] & 0x0F) << 4 | (bytes[5] & 0x0F));
  return CrcArcByte(bytes, 4, 1) == check;
}

std::vector<RequestFrame> RequestFramer::feed(const uint8_t* bytes, size_t count,
                                              Clock::time_point at, Clock::duration quietBefore) {
  std::vector<RequestFrame> frames;
  for (size_t k = 0; k < count; ++k) {
    // Only the first byte of each read carries the measured silence; the bytes after it arrived
    // back to back.
    pending_.push_back({bytes[k], at, k == 0 ? quietBefore : Clock::duration::zero()});
    if (pending_.size() > kKeep) pending_.pop_front();
    for (size_t length : {kModbusLength, kVersionLength}) {
      if (pending_.size() < length) continue;
      uint8_t tail[kModbusLength];
      const size_t from = pending_.size() - length;
      for (size_t i = 0; i < length; ++i) tail[i] = pending_[from + i].value;
      const bool complete =
          length == kModbusLength ? isModbusRequest(tail, length) : isVersionRequest(tail, length);
      if (!complete) continue;
      frames.push_back({std::vector<uint8_t>(tail, tail + length), pending_[from].at, at,
                        pending_[from].quietBefore});
      // Clearing the buffer after a match keeps a frame's bytes from being read again as part of
      // the next frame.
      pending_.clear();
      break;
    }
  }
  if (count > 0) lastAt_ = at;
  return frames;
}

}  // namespace zol::sim
