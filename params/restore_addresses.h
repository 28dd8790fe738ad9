// A restore that writes addr_rs485 must never leave two devices at one
// address. The writes go device after device, so a device may move only to
// an address where nothing answers at the start: not onto a device that is
// to move away later in the same restore, and not onto one outside it.
// These are the checks; the caller asks the line which addresses answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zol {

struct RestoreTarget {
  uint8_t id = 0;       // where the device answers now
  int64_t address = 0;  // the addr_rs485 the restore gives it
};

// What can be judged before the line is asked: an address that is no Modbus
// ID, one file carrying one address onto several devices (`oneFileForAll`),
// and two devices left at one address. Empty when none; else the message,
// naming the ids.
std::string addressClash(const std::vector<RestoreTarget>& targets, bool oneFileForAll);

// The addresses devices move to, rising, each once; a device at any of them
// refuses the restore.
std::vector<uint8_t> addressesMovedTo(const std::vector<RestoreTarget>& targets);

// The refusal when a device answers at an address one is to move to
// (`answering` holds those of addressesMovedTo that answered); empty when none did.
std::string addressTaken(const std::vector<RestoreTarget>& targets,
                         const std::vector<uint8_t>& answering);

}  // namespace zol
