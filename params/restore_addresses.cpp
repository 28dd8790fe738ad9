/*
 * Checks a planned rewrite of addr_rs485 across several devices in stages. addressClash judges the
 * targets alone. addressesMovedTo lists the addresses the caller must probe on the line.
 * addressTaken turns the answers from that probe into a refusal. Each check returns an empty
 * string when it finds nothing, otherwise the first message it builds.
 */
#include "params/restore_addresses.h"

#include <algorithm>
#include <map>

namespace zol {
namespace {

// "5", "5 and 7", "5, 7 and 9".
std::string idList(const std::vector<uint8_t>& ids) {
  // For {5, 7, 9}: at i=1 the separator is ", " because 2 != 3, and at i=2 it is " and " because 3
  // == 3, giving "5, 7 and 9".
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += i + 1 == ids.size() ? " and " : ", ";
    text += std::to_string(ids[i]);
  }
  return text;
}

// A target whose address equals its id stays where it answers, so it cannot land on another
// device.
bool moves(const RestoreTarget& target) {
  return target.address != target.id;
}

}  // namespace

std::string addressClash(const std::vector<RestoreTarget>& targets, bool oneFileForAll) {
  for (const RestoreTarget& target : targets) {
    if (target.address < 1 || target.address > 247) {
      return "addr_rs485 " + std::to_string(target.address) + " for Modbus ID " +
             std::to_string(target.id) + " is not a Modbus ID (1 to 247)";
    }
  }
  if (oneFileForAll && targets.size() > 1) {
    std::vector<uint8_t> ids;
    for (const RestoreTarget& target : targets) ids.push_back(target.id);
    return "addr_rs485 would give Modbus IDs " + idList(ids) + " one address (" +
           std::to_string(targets.front().address) +
           "): one file restored onto several devices cannot carry the address (leave out "
           "--include-line-keys)";
  }
  // Grouping by address also catches a device that stays at 9 while another moves onto 9. The map
  // is ordered, so the lowest clashing address is reported.
  std::map<int64_t, std::vector<uint8_t>> at;
  for (const RestoreTarget& target : targets) at[target.address].push_back(target.id);
  for (const auto& [address, ids] : at) {
    if (ids.size() > 1) {
      return "addr_rs485 would leave Modbus IDs " + idList(ids) + " all at address " +
             std::to_string(address);
    }
  }
  return {};
}

std::vector<uint8_t> addressesMovedTo(const std::vector<RestoreTarget>& targets) {
  std::vector<uint8_t> addresses;
  for (const RestoreTarget& target : targets) {
    // After addressClash returned empty, every address lies in 1..247, so the cast keeps its
    // value.
    if (moves(target)) addresses.push_back(static_cast<uint8_t>(target.address));
  }
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

std::string addressTaken(const std::vector<RestoreTarget>& targets,
                         const std::vector<uint8_t>& answering) {
  // Targets that stay are skipped: their own address answers already. The first mover in list
  // order onto an answering address is named.
  for (const RestoreTarget& target : targets) {
    if (!moves(target) ||
        std::find(answering.begin(), answering.end(), target.address) == answering.end()) {
      continue;
    }
    return "addr_rs485 would move Modbus ID " + std::to_string(target.id) + " to address " +
           std::to_string(target.address) + ", where a device answers now";
  }
  return {};
}

}  // namespace zol
