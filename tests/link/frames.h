// Building blocks for reply frames in tests.
#pragma once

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
  std::vector<uint8_t> reply{0x01, 0x81, 0x8E};
  reply.insert(reply.end(), text.begin(), text.end());
  reply.push_back(0x04);
  const uint8_t check = CrcArcByte(reply.data(), reply.size(), 1);
  reply.push_back(static_cast<uint8_t>(marker | (check >> 4)));
  reply.push_back(static_cast<uint8_t>(marker | (check & 0x0F)));
  return reply;
}

}  // namespace zol::test
