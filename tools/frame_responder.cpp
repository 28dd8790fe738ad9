#include "tools/frame_responder.h"

#include "tools/line_writer.h"
#include "tools/rtu_slave.h"

namespace zol::sim {
namespace {

// A reply of the same length for another function: 3 and 4 swap, and a
// write echo becomes the 8-byte reply of function 16.
uint8_t otherFunction(uint8_t function) {
  const uint8_t plain = function & 0x7F;
  const uint8_t swapped = plain == 3 ? 4 : plain == 4 ? 3 : 16;
  return static_cast<uint8_t>(swapped | (function & 0x80));
}

bool touches(const ExceptionRange& range, const ModbusRequest& request) {
  if (request.function != 3 && request.function != 4 && request.function != 6) return false;
  const uint32_t last =
      request.function == 6 ? request.address : uint32_t{request.address} + request.word - 1;
  return request.address <= range.last && last >= range.first;
}

}  // namespace

FrameOutcome respondToFrame(const RequestFrame& frame, const SimulatorConfig& config,
                            uint8_t& slaveId, RegisterMap& registers, Faults& faults) {
  const bool version = frame.bytes.size() == 6;
  FrameOutcome outcome;
  outcome.addressed =
      version ? versionRequestIsFor(frame.bytes, slaveId) : frame.bytes[0] == slaveId;
  if (!outcome.addressed || faults.silent) return outcome;

  Response out;
  if (version) {
    out.bytes = versionReply(slaveId, config.versionText);
  } else {
    const ModbusRequest request = parseModbusRequest(frame.bytes);
    if (faults.exceptions && touches(*faults.exceptions, request)) {
      out.bytes = exceptionReply(request.slaveId, request.function, faults.exceptions->code);
    } else {
      SlaveAnswer answer = answerModbus(registers, request);
      out.bytes = std::move(answer.reply);
      if (answer.writtenValue) {
        out.write = ReceivedWrite{request.slaveId, request.address, *answer.writtenValue};
        const uint8_t newId = static_cast<uint8_t>(*answer.writtenValue & 0xFF);
        if (request.address == reg::kAddress && newId >= 1 && newId <= 247 &&
            !config.addressAtPowerUp) {
          slaveId = newId;
        }
      }
    }
    if (faults.wrongFunction > 0) {
      --faults.wrongFunction;
      out.bytes[1] = otherFunction(out.bytes[1]);
      out.bytes.resize(out.bytes.size() - 2);
      appendCrc(out.bytes);
    }
  }
  if (faults.corrupt > 0 || faults.garbled) {
    if (!faults.garbled) --faults.corrupt;
    // Version replies keep the high bit of the check halves so no byte becomes zero.
    out.bytes.back() ^= version ? 0x0F : 0xFF;
  }

  // On a real line the request takes its wire time to arrive; a
  // pseudo-terminal delivers it at once, so the paced device waits it out.
  Clock::time_point requestEnd = frame.lastByteAt;
  if (config.paced) {
    requestEnd = std::max(requestEnd, frame.firstByteAt + byteTime(config.baudRate) *
                                                              static_cast<int>(frame.bytes.size()));
  }
  out.notBefore = requestEnd + config.turnaround;
  if (faults.late > 0) {
    --faults.late;
    out.notBefore += faults.lateBy;
  }
  outcome.response = std::move(out);
  return outcome;
}

}  // namespace zol::sim
