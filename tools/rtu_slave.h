// The device's answers to one request frame: Modbus functions 3, 4 and 6
// with their exceptions, and the version exchange. No faults here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/register_map.h"

namespace zol::sim {

struct ModbusRequest {
  uint8_t slaveId;
  uint8_t function;
  uint16_t address;  // first register, or the register written
  uint16_t word;     // register count, or the value written
};

// Fields of an 8-byte request (big-endian address and word, as Modbus sends them).
ModbusRequest parseModbusRequest(const std::vector<uint8_t>& frame);
// The version request is addressed to 0x80|id in its second byte.
bool versionRequestIsFor(const std::vector<uint8_t>& frame, uint8_t slaveId);

// Appends the CRC-16/MODBUS, low byte first as Modbus RTU sends it.
void appendCrc(std::vector<uint8_t>& frame);
std::vector<uint8_t> exceptionReply(uint8_t slaveId, uint8_t function, uint8_t code);

struct SlaveAnswer {
  std::vector<uint8_t> reply;
  // Set when a write was accepted and applied.
  std::optional<uint16_t> writtenValue;
};

// Reads answer with 2n data bytes, high byte first; a write is applied and
// echoed. Registers it does not hold give exception 2, other functions 1.
SlaveAnswer answerModbus(RegisterMap& registers, const ModbusRequest& request);

// 01, 0x80|id, 0x8E, the text, 04, then the check byte (low byte of the
// CRC-16/ARC of everything before it) in two halves with the high bit set,
// so no byte of the reply is zero. Zero bytes of `text` are left out.
std::vector<uint8_t> versionReply(uint8_t slaveId, const std::string& text);

}  // namespace zol::sim
