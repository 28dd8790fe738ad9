// Building blocks for reply frames in tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/crc.h"

namespace zol::test {

// Appends the CRC-16/MODBUS, low byte first.
inline std::vector<uint8_t> withCrc(std::vector<uint8_t> frame) {
  const uint16_t crc = Crc16(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  return frame;
}

// A version reply: three header bytes, the text, one spare byte and the
// CRC-16/ARC check byte split over two bytes whose high halves are `marker`.
inline std::vector<uint8_t> versionReply(const std::string& text, uint8_t marker = 0x80) {
  // Sized once and filled in place: the frame's length is known from the text.
  std::vector<uint8_t> reply(text.size() + 6);
  reply[0] = 0x01;
  reply[1] = 0x81;
  reply[2] = 0x8E;
  std::copy(text.begin(), text.end(), reply.begin() + 3);
  const size_t checked = text.size() + 4;  // up to the spare byte
  reply[checked - 1] = 0x04;
  const uint8_t check = CrcArcByte(reply.data(), checked, 1);
  reply[checked] = static_cast<uint8_t>(marker | (check >> 4));
  reply[checked + 1] = static_cast<uint8_t>(marker | (check & 0x0F));
  return reply;
}

}  // namespace zol::test
