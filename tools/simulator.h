// Simulated devices on one pseudo-terminal, as on one RS-485 line: each
// answers Modbus functions 3, 4 and 6 and the version request for its slave
// id, exactly as the device does, and misbehaves on request the way a real
// line does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zol::sim {

// One device on the line.
struct SimulatedDevice {
  uint8_t slaveId = 1;
  // The line's versionText when empty.
  std::optional<std::string> versionText{};
};

// When two devices answer one request (they share an address).
enum class SharedReplies {
  kOneAfterOther,  // the second reply follows the first without a pause
  kCollide,        // both at once: the line carries the bits of both, ANDed
};

struct SimulatorConfig {
  // The only device when `devices` is empty.
  uint8_t slaveId = 1;
  // Every device on the line, in order (device(0) first). Two with one id
  // both answer it.
  std::vector<SimulatedDevice> devices{};
  SharedReplies sharedReplies = SharedReplies::kOneAfterOther;
  // Temperature and humidity drift, the relays follow them.
  bool demo = false;
  // Pace the line at its byte rate (11 bits a byte): a reply starts
  // `turnaround` after the request would have been on the wire, and its bytes
  // follow one another at that rate.
  bool paced = false;
  int32_t baudRate = 19200;
  std::chrono::microseconds turnaround{0};
  // Version text the device reports; two lines separated by "\r\n".
  std::string versionText = "ZOL-TH v2.14\r\nZOL-2R display";
  // A written address (register 1000) is echoed and stored at once, but the
  // device answers at it only from its next power-up (powerCycle()), as many
  // slaves do. Off: it answers at the new address from the next request on.
  bool addressAtPowerUp = false;
};

struct ReceivedWrite {
  uint8_t slaveId;
  uint16_t registerAddress;
  uint16_t value;
};

class LineDevice;

class Simulator {
 public:
  explicit Simulator(SimulatorConfig config = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the pseudo-terminal and serves on a thread of its own. On failure
  // lastError() says why.
  bool start();
  // Stops serving and removes the port and its folder. Also done by the destructor.
  void stop();
  std::string lastError() const;
  // The name the program opens: a stable path that survives unplug/replug.
  std::string portPath() const;

  // The devices on the line, in the config's order.
  size_t deviceCount() const;
  LineDevice device(size_t index) const;
  // Requests that began before the line had been quiet for 3.5 characters
  // after its last byte (the master's or a device's): every device took them
  // for garbage and none answered. Judged on a paced line only.
  size_t runTogetherFrames() const;

  // The methods below act on the first device, the only one by default.
  // A register the device does not hold reads 0 and cannot be set (false).
  uint16_t holdingRegister(uint16_t address) const;
  bool setHoldingRegister(uint16_t address, uint16_t value);
  uint16_t inputRegister(uint16_t address) const;
  bool setInputRegister(uint16_t address, uint16_t value);

  // Every function 6 frame it accepted and applied, in order.
  std::vector<ReceivedWrite> writeLog() const;
  // Called on the serving thread for each accepted write, before its echo
  // goes out and outside any lock.
  void setWriteListener(std::function<void(const ReceivedWrite&)> listener);
  // Waits until the write log holds at least `count` entries.
  bool waitForWrites(size_t count, std::chrono::milliseconds timeout) const;
  // Requests for its id with a good CRC, answered or not.
  size_t requestCount() const;
  // Waits until requestCount() has reached `count`.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;

  // --- faults ---
  // The device hears nothing: requests are counted, but not answered and
  // writes are not applied.
  void setSilent(bool silent);
  // Writes to `address` are accepted and echoed, but the register keeps its value.
  void keepRegister(uint16_t address);
  // Requests touching [first, last] get exception `code` (function | 0x80);
  // a write refused so is not applied.
  void setExceptionRange(uint16_t first, uint16_t last, uint8_t code = 2);
  void clearExceptionRange();
  // The next `count` replies carry a corrupted CRC (version replies: check byte).
  void corruptNextReplies(int count);
  // The next `count` replies are sent `delay` late.
  void delayNextReplies(int count, std::chrono::milliseconds delay);
  // The next `count` Modbus replies have the right length but another
  // function code (3 and 4 swap, 6 answers as 16); version replies are left alone.
  void wrongFunctionNextReplies(int count);
  // The port vanishes (the path disappears, the program's open port hangs
  // up) and comes back under the same path. Both are done when they return.
  void unplug();
  bool replug();
  // The line's devices are switched off and on again: each answers at the
  // address its register 1000 holds from now on. The port stays as it is.
  void powerCycle();
  // The address the device answers at now.
  uint8_t answeringId() const;
  // Every byte the simulator received (the last MiB or so), for frame-level checks.
  std::vector<uint8_t> receivedBytes() const;

 private:
  friend class LineDevice;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One device of the line: its registers, what it heard, its faults. A handle
// into the simulator, which must outlive it.
class LineDevice {
 public:
  uint16_t holdingRegister(uint16_t address) const;
  bool setHoldingRegister(uint16_t address, uint16_t value);
  uint16_t inputRegister(uint16_t address) const;
  bool setInputRegister(uint16_t address, uint16_t value);
  std::vector<ReceivedWrite> writeLog() const;
  // Requests for its id with a good CRC, answered or not.
  size_t requestCount() const;
  uint8_t answeringId() const;
  // Hears and counts requests, answers none.
  void setSilent(bool silent);
  // Every reply goes out with a bad check, as from a failing transmitter.
  void setGarbled(bool garbled);
  void corruptNextReplies(int count);

 private:
  friend class Simulator;
  LineDevice(Simulator::Impl* impl, size_t index) : impl_(impl), index_(index) {}
  Simulator::Impl* impl_;
  size_t index_;
};

}  // namespace zol::sim
