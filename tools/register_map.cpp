/*
 * Builds the simulated device's input and holding registers from the shared register blocks and
 * settings table. Writes from the line follow the device's rules: registers that do not exist
 * refuse the write, kept registers accept it without changing, and the USB settings update their
 * read-back mirrors.
 */
#include "tools/register_map.h"

#include "device/register_image.h"
#include "device/settings_table.h"

namespace zol::sim {
namespace {

// Keeps the two's-complement bit pattern, so -1 becomes 0xFFFF.
uint16_t bits(int32_t value) {
  return static_cast<uint16_t>(value);
}

}  // namespace

RegisterMap RegisterMap::deviceDefaults(uint8_t slaveId) {
  RegisterMap map;
  // Every register the poll reads exists; those the table names no value for hold 0.
  for (const RegisterBlock& block : kRegisterBlocks) {
    // Blocks read as input registers go into input_, and all others go into holding_.
    auto& registers = block.functionCode == kReadInputRegisters ? map.input_ : map.holding_;
    for (int32_t k = 0; k < block.count; ++k) registers[bits(block.firstRegister + k)] = 0;
  }
  // The device's own values, as the settings table gives them: relay 1 a
  // thermostat that cools (on at 24.0 C, off at 23.0 C), relay 2 a hygrostat
  // (on at 50.0 %, off at 45.0 %), sensor 1 connected, three display sets.
  for (const SettingField& row : kSettingsTable) {
    // Rows that neither read a register nor can be written add nothing to the map.
    if (!table::readsARegister(row.decode) && !row.writable()) continue;
    auto& registers = row.function == kReadInputRegisters ? map.input_ : map.holding_;
    // Each of the three sets writes its initial value to its own register. When a row has a
    // read-back register, that register is shared, so it ends up holding the third set's value.
    for (size_t set = 0; set < 3; ++set) {
      registers[bits(row.registers[set])] = bits(row.initial[set]);
      if (row.readBack != kNoRegister) registers[bits(row.readBack)] = bits(row.initial[set]);
    }
  }
  map.holding_[reg::kAddress] = slaveId;
  return map;
}

const std::map<uint16_t, uint16_t>& RegisterMap::space(RegisterSpace which) const {
  return which == RegisterSpace::kInput ? input_ : holding_;
}

std::map<uint16_t, uint16_t>& RegisterMap::space(RegisterSpace which) {
  return which == RegisterSpace::kInput ? input_ : holding_;
}

std::optional<uint16_t> RegisterMap::get(RegisterSpace which, uint16_t address) const {
  const auto& registers = space(which);
  const auto it = registers.find(address);
  if (it == registers.end()) return std::nullopt;
  return it->second;
}

bool RegisterMap::set(RegisterSpace which, uint16_t address, uint16_t value) {
  auto& registers = space(which);
  const auto it = registers.find(address);
  if (it == registers.end()) return false;
  it->second = value;
  return true;
}

bool RegisterMap::holdsRange(RegisterSpace which, uint16_t first, uint16_t count) const {
  const auto& registers = space(which);
  // The loop counts in 32 bits, so a range that runs past 0xFFFF returns false instead of wrapping
  // around to register 0.
  for (uint32_t a = first; a < uint32_t{first} + count; ++a) {
    if (a > 0xFFFF || !registers.contains(static_cast<uint16_t>(a))) return false;
  }
  return true;
}

uint8_t RegisterMap::writeFromLine(uint16_t address, uint16_t value) {
  if (address == reg::kUsbBaudRead || address == reg::kUsbParityRead) return kIllegalDataAddress;
  // A kept register that exists answers 0, so the master sees its write accepted while the stored
  // value stays the same.
  if (kept_.count(address) != 0)
    return get(RegisterSpace::kHolding, address) ? 0 : kIllegalDataAddress;
  if (!set(RegisterSpace::kHolding, address, value)) return kIllegalDataAddress;
  if (address == reg::kUsbBaudWrite) holding_[reg::kUsbBaudRead] = value;
  if (address == reg::kUsbParityWrite) holding_[reg::kUsbParityRead] = value;
  return 0;
}

}  // namespace zol::sim
