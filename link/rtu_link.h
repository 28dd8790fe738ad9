// Modbus RTU master side of one serial line: the port and the three
// request/reply exchanges the device thread runs, one at a time, each request
// after the 3.5 quiet characters a shared line needs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/transport.h"

namespace zol {

// Result codes of every link operation.
enum : int32_t {
  kLinkOk = 0,
  kLinkFailed = -1,      // no port, OS call failed, bad CRC, reply does not match the request
  kLinkBadCheck = -2,    // version reply failed its check byte
  kLinkCannotOpen = -3,  // port missing or in use; WritePort/ReadPort without a port
  kLinkTooShort = -4,    // reply short at time-out, exception reply, version reply under 6 bytes
};

// How a transaction ended, finer than its result code: the line's health
// counts these.
enum class LinkOutcome : uint8_t {
  kGood,
  kTimeout,        // no whole reply within the time-out
  kCrcError,       // a reply of the right length with a bad CRC or check byte
  kException,      // the device refused the request with an exception reply
  kWrongId,        // a reply from another slave id
  kWrongFunction,  // a reply with another function code
  kWrongCount,     // a read reply announcing another byte count
  kWrongEcho,      // a write's echo differs from the request
  kPortError,      // no port, or the port failed or vanished
};

// What one transaction came to, whole: nothing about it is left to ask the
// link afterwards.
struct LinkResult {
  int32_t code = kLinkOk;  // kLinkOk, or one of the failure codes above
  LinkOutcome outcome = LinkOutcome::kGood;
  // From the request's last byte to the reply's last byte; empty when no
  // whole reply came.
  std::optional<std::chrono::microseconds> replyTime;
  // The port itself went away (a USB adapter pulled out), as opposed to a
  // silent or faulty device. The port stays open: ClosePort, then OpenPort
  // once the device is back.
  bool portVanished = false;
  // More bytes followed a whole reply with a good CRC (only looked for with
  // ListenPastReplies): a second device may answer at the same address.
  bool bytesAfterReply = false;

  bool ok() const { return code == kLinkOk; }
};

class FrameTrace;

class RtuLink {
 public:
  // The default transport is the termios serial port.
  RtuLink();
  explicit RtuLink(std::unique_ptr<Transport> transport);
  ~RtuLink();
  RtuLink(const RtuLink&) = delete;
  RtuLink& operator=(const RtuLink&) = delete;

  // `portName` is a device path. 0, -1 (a line value the port refuses; the
  // port is then released) or -3 (missing, or open elsewhere). Stop-bits code
  // 1 (one and a half) is sent as two stop bits.
  int32_t OpenPort(const std::string& portName, int32_t baudRate, uint8_t parityCode,
                   uint8_t stopBitsCode, uint8_t dataBits, int32_t readTimeoutMs);
  int32_t ClosePort();
  bool IsOpen() const;

  // The time-out of every reply, as OpenPort's `readTimeoutMs` set it.
  int32_t ReadTimeoutMs() const;
  void SetReadTimeoutMs(int32_t readTimeoutMs);

  int32_t WritePort(const uint8_t* bytes, size_t count);
  int32_t ReadPort(uint8_t* buffer, size_t count);

  // The three transactions. On success `destination` receives the 2*count
  // data bytes, high byte first; on failure it is left as it was. `count`
  // must be 1..125 (the Modbus limit).
  LinkResult ReadRegisters(uint8_t* destination, uint8_t slaveId, uint8_t functionCode,
                           int32_t firstRegister, int32_t count);
  LinkResult WriteSingleRegister(uint8_t slaveId, int32_t registerAddress, int32_t value);
  LinkResult ReadVersion(uint8_t slaveId, std::string& versionText);

  // On: after each whole Modbus reply, listen for the inter-frame silence
  // (and a millisecond) for the bytes of a second device at the same address,
  // reported in LinkResult::bytesAfterReply. For a bus scan, which asks each
  // id once: it replaces the skipping of a late reply to an earlier request.
  void ListenPastReplies(bool on);

  // Records every frame on the line, both directions, into `trace` from now
  // on (see link/frame_trace.h). The trace must outlive the link.
  void TraceInto(FrameTrace& trace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zol
