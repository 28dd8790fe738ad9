/*
 * Builds the device's reply bytes for one received request. parseModbusRequest splits a request
 * frame into fields, and answerModbus turns those fields into a read reply, a write echo or an
 * exception against a RegisterMap. versionReply builds the separate answer to the version request.
 * Every Modbus reply here is assembled byte by byte and closed by appendCrc, so its CRC covers
 * exactly the bytes before it.
 */
#include "tools/rtu_slave.h"

#include "link/crc.h"

namespace zol::sim {
namespace {

// Modbus limits a read to 125 registers (250 data bytes).
constexpr uint16_t kMaxReadCount = 125;

}  // namespace

// Needs at least six bytes. Bytes 2-3 and 4-5 are joined high byte first, so 0x03,0xE8 gives 1000.
ModbusRequest parseModbusRequest(const std::vector<uint8_t>& frame) {
  return {frame[0], frame[1], static_cast<uint16_t>(frame[2] << 8 | frame[3]),
          static_cast<uint16_t>(frame[4] << 8 | frame[5])};
}

bool versionRequestIsFor(const std::vector<uint8_t>& frame, uint8_t slaveId) {
  // Only a six-byte frame qualifies, and its second byte must carry the high bit over the id, so
  // id 5 matches 0x85.
  return frame.size() == 6 && frame[1] == (0x80 | slaveId);
}

void appendCrc(std::vector<uint8_t>& frame) {
  // The CRC is taken over every byte already in the frame, so this must be the last thing
  // appended. The upper byte of Crc16's result goes in first.
  const uint16_t crc = Crc16(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
}

std::vector<uint8_t> exceptionReply(uint8_t slaveId, uint8_t function, uint8_t code) {
  // The function code with its high bit set marks the exception, so function 3 answers 0x83. With
  // the CRC the reply is five bytes.
  std::vector<uint8_t> reply{slaveId, static_cast<uint8_t>(function | 0x80), code};
  appendCrc(reply);
  return reply;
}

SlaveAnswer answerModbus(RegisterMap& registers, const ModbusRequest& request) {
  const auto fail = [&](uint8_t code) {
    return SlaveAnswer{exceptionReply(request.slaveId, request.function, code), std::nullopt};
  };
  switch (request.function) {
    case 3:
    case 4: {
      const auto space = request.function == 3 ? RegisterSpace::kHolding : RegisterSpace::kInput;
      // A count of 0 or over 125 is refused before any address is looked at.
      if (request.word == 0 || request.word > kMaxReadCount) return fail(kIllegalDataValue);
      if (!registers.holdsRange(space, request.address, request.word)) {
        return fail(kIllegalDataAddress);
      }
      // The byte count is twice the register count: 10 registers give 0x14, and a reply of 3 + 20
      // + 2 = 25 bytes.
      std::vector<uint8_t> reply{request.slaveId, request.function,
                                 static_cast<uint8_t>(2 * request.word)};
      for (uint16_t k = 0; k < request.word; ++k) {
        // Dereferencing is only reached after holdsRange accepted the whole range.
        const uint16_t value = *registers.get(space, static_cast<uint16_t>(request.address + k));
        reply.push_back(static_cast<uint8_t>(value >> 8));
        reply.push_back(static_cast<uint8_t>(value & 0xFF));
      }
      appendCrc(reply);
      return {reply, std::nullopt};
    }
    case 6: {
      // writeFromLine returns zero when the write was taken; any other value is the exception code
      // sent back.
      if (const uint8_t code = registers.writeFromLine(request.address, request.word)) {
        return fail(code);
      }
      std::vector<uint8_t> echo{request.slaveId,
                                request.function,
                                static_cast<uint8_t>(request.address >> 8),
                                static_cast<uint8_t>(request.address & 0xFF),
                                static_cast<uint8_t>(request.word >> 8),
                                static_cast<uint8_t>(request.word & 0xFF)};
      appendCrc(echo);
      // The reply repeats the request's six bytes, and the written value is passed back for the
      // caller to log.
      return {echo, request.word};
    }
    default:
      return fail(kIllegalFunction);
  }
}

std::vector<uint8_t> versionReply(uint8_t slaveId, const std::string& text) {
  std::vector<uint8_t> reply{0x01, static_cast<uint8_t>(0x80 | slaveId), 0x8E};
  for (char c : text) {
    if (c != '\0') reply.push_back(static_cast<uint8_t>(c));
  }
  reply.push_back(0x04);
  const uint8_t check = CrcArcByte(reply.data(), reply.size(), 1);
  // The check byte is sent as two nibbles with the high bit set, so 0x3A becomes 0x83 then 0x8A.
  reply.push_back(static_cast<uint8_t>(0x80 | check >> 4));
  reply.push_back(static_cast<uint8_t>(0x80 | (check & 0x0F)));
  return reply;
}

}  // namespace zol::sim
