// A simulated device on a pseudo-terminal: it answers Modbus functions 3, 4
// and 6 and the version request for its slave id, exactly as the device
// does, and misbehaves on request the way a real line does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zol::sim {

struct SimulatorConfig {
  uint8_t slaveId = 1;
  // Temperature and humidity drift, the relays follow them.
  bool demo = false;
  // Pace replies at the line's rate (11 bits a byte) after `turnaround`.
  bool paced = false;
  int32_t baudRate = 19200;
  std::chrono::microseconds turnaround{0};
  // Version text the device reports; two lines separated by "\r\n".
  std::string versionText = "ZOL-TH v2.14\r\nZOL-2R display";
};

struct ReceivedWrite {
  uint8_t slaveId;
  uint16_t registerAddress;
  uint16_t value;
};

class Simulator {
 public:
  explicit Simulator(SimulatorConfig config = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the pseudo-terminal and serves on a thread of its own.
  bool start();
  void stop();
  // The name the program opens: a stable path that survives unplug/replug.
  std::string portPath() const;

  uint16_t holdingRegister(uint16_t address) const;
  void setHoldingRegister(uint16_t address, uint16_t value);
  uint16_t inputRegister(uint16_t address) const;
  void setInputRegister(uint16_t address, uint16_t value);

  // Every function 6 frame it accepted, in order.
  std::vector<ReceivedWrite> writeLog() const;
  // Waits until the write log holds at least `count` entries.
  bool waitForWrites(size_t count, std::chrono::milliseconds timeout) const;
  // Requests for its id with a good CRC, answered or not.
  size_t requestCount() const;

  // --- faults ---
  void setSilent(bool silent);
  // Requests touching [first, last] get exception `code` (function | 0x80).
  void setExceptionRange(uint16_t first, uint16_t last, uint8_t code = 2);
  void clearExceptionRange();
  // The next `count` replies carry a corrupted CRC.
  void corruptNextReplies(int count);
  // The next `count` replies are sent `delay` late.
  void delayNextReplies(int count, std::chrono::milliseconds delay);
  // The next `count` replies have the right length but another function code.
  void wrongFunctionNextReplies(int count);
  // The port vanishes (the path disappears, the line hangs up) and comes back.
  void unplug();
  void replug();
  // Every byte the simulator received, for frame-level checks.
  std::vector<uint8_t> receivedBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zol::sim
