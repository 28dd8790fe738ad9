// The byte stream under the link. Framing and validation never know whether
// the bytes come from a termios port or a test stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zol {

struct LineParameters {
  int32_t baudRate = 19200;
  uint8_t parityCode = 2;    // 0 none, 1 odd, 2 even
  uint8_t stopBitsCode = 0;  // 0 one, 1 one and a half, 2 two
  uint8_t dataBits = 8;
};

// kVanished: the device itself is gone (hang-up, I/O error, path removed).
enum class IoStatus { kOk, kTimeout, kFailed, kVanished, kNotOpen };

// kCannotConfigure: the port opened but refused the line parameters, and was
// released again. kMissingOrInUse: no such port, or another program has it.
enum class OpenResult { kOk, kCannotConfigure, kMissingOrInUse };

class Transport {
 public:
  virtual ~Transport() = default;
  virtual OpenResult open(const std::string& name, const LineParameters& line) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Sends all bytes or fails once `timeout` has passed.
  virtual IoStatus write(const uint8_t* bytes, size_t count, std::chrono::milliseconds timeout) = 0;
  // Reads until `count` bytes have come or `deadline` has passed; `got` says how many came.
  virtual IoStatus read(uint8_t* buffer, size_t count, size_t& got,
                        std::chrono::steady_clock::time_point deadline) = 0;
  // Like read, but once a byte has come it also ends, with kOk, when no further
  // byte comes within `gap`: the end of a reply whose length is not known.
  virtual IoStatus readWithin(uint8_t* buffer, size_t count, size_t& got,
                              std::chrono::milliseconds gap,
                              std::chrono::steady_clock::time_point deadline) = 0;
  // Drops whatever input waits in the driver's queue.
  virtual void discardInput() = 0;
};

std::unique_ptr<Transport> makeSerialTransport();

}  // namespace zol
