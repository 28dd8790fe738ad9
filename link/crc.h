// The two checksums of the line: CRC-16/MODBUS for Modbus frames and the
// CRC-16/ARC byte that the device's version exchange carries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zol {

// High byte of the result is the CRC-16/MODBUS low byte (sent first on the
// wire), low byte is its high byte. Over a frame including its CRC: 0.
uint16_t Crc16(const uint8_t* bytes, size_t count);

// Low byte of CRC-16/ARC when `which` is not 0, its high byte when it is 0.
uint8_t CrcArcByte(const uint8_t* bytes, size_t count, int which);

}  // namespace zol
