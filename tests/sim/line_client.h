// The program's end of the simulated line for tests: plain POSIX calls on
// the port path, so the simulator is tested without the link library.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zol::sim::test {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// An 8-byte Modbus request with its CRC, low byte first.
Bytes modbusRequest(uint8_t slaveId, uint8_t function, uint16_t address, uint16_t word);
// 01, 0x80|id, 8E, 04 and the CRC-16/ARC check byte in two halves.
Bytes versionRequest(uint8_t slaveId);
// The check the program makes of a version reply: the check byte from the
// two last bytes' low halves against the CRC-16/ARC of the bytes before it.
bool versionCheckFits(const Bytes& reply);

class LineClient {
 public:
  explicit LineClient(const std::string& path);
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void send(const Bytes& bytes);
  // Reads until `count` bytes have come or `timeout` has passed.
  Bytes receive(size_t count, milliseconds timeout = milliseconds(5000));
  // Sends and reads the reply of the length the request implies.
  Bytes transact(const Bytes& request, size_t replyLength);

 private:
  int fd_ = -1;
};

}  // namespace zol::sim::test
