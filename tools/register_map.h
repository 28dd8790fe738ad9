// The device's register spaces: which registers exist, what they hold, and
// how a write over the line lands in them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace zol::sim {

enum class RegisterSpace { kInput, kHolding };

// Modbus exception codes the device answers with.
enum : uint8_t {
  kIllegalFunction = 1,
  kIllegalDataAddress = 2,
  kIllegalDataValue = 3,
};

class RegisterMap {
 public:
  // Every register of the sixteen polled blocks plus 1004 and 1005, with the
  // values a freshly installed device shows; register 1000 holds `slaveId`.
  static RegisterMap deviceDefaults(uint8_t slaveId);

  std::optional<uint16_t> get(RegisterSpace space, uint16_t address) const;
  // False when the register does not exist (nothing changes then).
  bool set(RegisterSpace space, uint16_t address, uint16_t value);
  // True when every register of [first, first + count) exists.
  bool holdsRange(RegisterSpace space, uint16_t first, uint16_t count) const;

  // A function 6 write as the device takes it: 0 when accepted, else the
  // exception code. The USB line settings written to 1004/1005 read back
  // from 1011/1013; those two mirrors cannot be written themselves.
  uint8_t writeFromLine(uint16_t address, uint16_t value);
  // A kept register accepts writes from the line (echoed, logged) but holds
  // its value, as a device does with a value it will not take.
  void keep(uint16_t address) { kept_.insert(address); }

 private:
  const std::map<uint16_t, uint16_t>& space(RegisterSpace which) const;
  std::map<uint16_t, uint16_t>& space(RegisterSpace which);

  std::map<uint16_t, uint16_t> input_;
  std::map<uint16_t, uint16_t> holding_;
  std::set<uint16_t> kept_;
};

// Registers with a meaning of their own to the simulator.
namespace reg {
constexpr uint16_t kTemperature = 0;  // input, tenths of a degree, signed
constexpr uint16_t kHumidity = 10;    // input, tenths of a percent
constexpr uint16_t kRelay1OnOff = 100;
constexpr uint16_t kRelay1Function = 101;
constexpr uint16_t kRelay1Off = 102;
constexpr uint16_t kRelay1On = 103;
constexpr uint16_t kRelay1State = 104;
constexpr uint16_t kRelay2OnOff = 105;
constexpr uint16_t kRelay2Function = 106;
constexpr uint16_t kRelay2Off = 107;
constexpr uint16_t kRelay2On = 108;
constexpr uint16_t kRelay2State = 109;
constexpr uint16_t kAddress = 1000;
constexpr uint16_t kUsbBaudWrite = 1004;
constexpr uint16_t kUsbParityWrite = 1005;
constexpr uint16_t kUsbBaudRead = 1011;
constexpr uint16_t kUsbParityRead = 1013;
}  // namespace reg

}  // namespace zol::sim
