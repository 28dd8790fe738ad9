#include "link/crc.h"

#include <array>

namespace zol {
namespace {

// Entry i is the CRC of the single byte i from 0, reflected polynomial 0xA001,
// as Modbus over Serial Line tabulates it.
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

// Both checksums run the same reflected CRC-16 a table step a byte; they
// differ only in their start value. `low` and `high` are the register's bytes.
void runCrc(const uint8_t* bytes, size_t count, uint8_t& low, uint8_t& high) {
  for (size_t k = 0; k < count; ++k) {
    const uint8_t i = low ^ bytes[k];
    low = high ^ static_cast<uint8_t>(kCrcTable[i] & 0xFF);
    high = static_cast<uint8_t>(kCrcTable[i] >> 8);
  }
}

}  // namespace

uint16_t Crc16(const uint8_t* bytes, size_t count) {
  // CRC-16/MODBUS starts at 0xFFFF; its low byte goes out first, so it is the
  // result's high byte.
  uint8_t low = 0xFF;
  uint8_t high = 0xFF;
  runCrc(bytes, count, low, high);
  return static_cast<uint16_t>(low << 8 | high);
}

uint8_t CrcArcByte(const uint8_t* bytes, size_t count, int which) {
  // CRC-16/ARC starts at 0.
  uint8_t low = 0;
  uint8_t high = 0;
  runCrc(bytes, count, low, high);
  return which != 0 ? low : high;
}

}  // namespace zol
