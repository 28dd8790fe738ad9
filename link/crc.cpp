#include "link/crc.h"

#include <array>

namespace zol {
namespace {

// Entry i is the CRC of the single byte i from 0, reflected polynomial 0xA001:
// the table of the Modbus over Serial Line specification.
constexpr std::array<uint16_t, 256> makeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u)
                       : static_cast<uint16_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

}  // namespace

uint16_t Crc16(const uint8_t* bytes, size_t count) {
  // "first" holds the CRC low byte, "second" the high byte: the two-table
  // form of Modbus over Serial Line.
  uint8_t first = 0xFF;
  uint8_t second = 0xFF;
  for (size_t k = 0; k < count; ++k) {
    const uint8_t i = first ^ bytes[k];
    first = second ^ static_cast<uint8_t>(kCrcTable[i] & 0xFF);
    second = static_cast<uint8_t>(kCrcTable[i] >> 8);
  }
  return static_cast<uint16_t>(first << 8 | second);
}

uint8_t CrcArcByte(const uint8_t* bytes, size_t count, int which) {
  uint8_t low = 0;
  uint8_t high = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint8_t i = low ^ bytes[k];
    low = high ^ static_cast<uint8_t>(kCrcTable[i] & 0xFF);
    high = static_cast<uint8_t>(kCrcTable[i] >> 8);
  }
  return which != 0 ? low : high;
}

}  // namespace zol
