// The register image: the raw bytes of the sixteen register blocks the poll
// reads, and their decode into the device data record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/data_zol.h"

namespace zol {

inline constexpr size_t kRegisterImageSize = 174;

// Each register as the device sent it: two bytes, high byte first.
using RegisterImage = std::array<uint8_t, kRegisterImageSize>;

inline constexpr uint8_t kReadHoldingRegisters = 3;
inline constexpr uint8_t kReadInputRegisters = 4;

struct RegisterBlock {
  uint8_t functionCode;
  int32_t firstRegister;
  int32_t count;
  size_t imageOffset;
  const char* failureMessage;
};

// The poll reads the blocks in this order, which is not the order of their
// register numbers. The last block reads 14 registers; its message names the
// three that are used.
inline constexpr std::array<RegisterBlock, 16> kRegisterBlocks{{
    {kReadInputRegisters, 0, 1, 0, "Error read 0 register !!!"},
    {kReadInputRegisters, 10, 1, 2, "Error read 10 register !!!"},
    {kReadHoldingRegisters, 100, 17, 4, "Error read SET_100_116 register !!!"},
    {kReadHoldingRegisters, 120, 6, 38, "Error read SET_120_125 register !!!"},
    {kReadHoldingRegisters, 1000, 2, 50, "Error read SET_1000_1001 register !!!"},
    {kReadHoldingRegisters, 1003, 1, 54, "Error read SET_1003 register !!!"},
    {kReadHoldingRegisters, 1011, 1, 56, "Error read SET_1011 register !!!"},
    {kReadHoldingRegisters, 1013, 1, 58, "Error read SET_1013 register !!!"},
    {kReadHoldingRegisters, 1006, 1, 60, "Error read SET_1006 register !!!"},
    {kReadHoldingRegisters, 2000, 7, 62, "Error read SET_2000_2006 register !!!"},
    {kReadHoldingRegisters, 2015, 7, 76, "Error read SET_2015_2021 register !!!"},
    {kReadHoldingRegisters, 2030, 7, 90, "Error read SET_2030_2036 register !!!"},
    {kReadHoldingRegisters, 2200, 7, 104, "Error read SET_2200_2206 register !!!"},
    {kReadHoldingRegisters, 2215, 7, 118, "Error read SET_2215_2221 register !!!"},
    {kReadHoldingRegisters, 2230, 7, 132, "Error read SET_2230_2236 register !!!"},
    {kReadHoldingRegisters, 3000, 14, 146, "Error read SET_3000_3002 register !!!"},
}};

// The first blocks hold the temperature, the humidity and both relays: the
// readings, read from every device every round.
inline constexpr size_t kReadingBlocks = 3;
constexpr bool holdsReadings(size_t block) {
  return block < kReadingBlocks;
}

// Where register `number` of function `functionCode` lies in the image, or
// kNotInImage when no block reads it.
inline constexpr size_t kNotInImage = static_cast<size_t>(-1);
constexpr size_t registerImageOffset(uint8_t functionCode, int32_t number) {
  for (const RegisterBlock& block : kRegisterBlocks) {
    if (block.functionCode == functionCode && number >= block.firstRegister &&
        number < block.firstRegister + block.count) {
      return block.imageOffset + 2 * static_cast<size_t>(number - block.firstRegister);
    }
  }
  return kNotInImage;
}

// The register at `offset`, high byte first as Modbus sends it.
inline uint16_t registerHighFirst(const RegisterImage& image, size_t offset) {
  return static_cast<uint16_t>((image[offset] << 8) | image[offset + 1]);
}

enum class Decode;

// What the poll makes of one register value under `rule`: what the record
// shows after the device has taken a write of `value`.
int64_t decodeRegisterValue(Decode rule, uint16_t value);

// Rewrites every field of `record` from the image, except firmware and model.
void DecodeDeviceData(const RegisterImage& image, DATA_ZOL& record);

}  // namespace zol
