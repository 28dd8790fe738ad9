// Which register blocks each device of a line is asked for in a round. One
// device alone reads all sixteen every round, as it always has. With several,
// each reads its readings every round and a share of its settings blocks in
// turn, so that the line's round stays short and every device's settings are
// still read whole within a minute; a device just written to reads all of
// them in the next round.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zol {

struct PlannedRead {
  uint8_t id;
  size_t block;  // index into kRegisterBlocks
};

class LinePollPlan {
 public:
  explicit LinePollPlan(std::chrono::milliseconds settingsWithin = std::chrono::minutes(1));

  // The devices of the line, polled in this order; those that stay keep
  // their place in their settings.
  void setDevices(const std::vector<uint8_t>& ids);
  // `id` was written to: its settings are read whole in the next round.
  void wrote(uint8_t id);
  // The reads of the next round, device after device. `lastRound` is how long
  // the round before took (zero: not known yet), which sets each device's
  // share of settings blocks.
  std::vector<PlannedRead> nextRound(std::chrono::milliseconds lastRound);
  // The reads planned for `id` this round were not made (it was silent): its
  // settings blocks are asked again next round.
  void skipped(uint8_t id);

  // Settings blocks each device reads in a round that takes `round`.
  size_t settingsShare(std::chrono::milliseconds round) const;

 private:
  struct Device {
    size_t nextSettings = 0;  // the settings block (0-based among them) read next
    size_t plannedFrom = 0;   // nextSettings before the round planned last
    bool whole = true;        // read every settings block next round
    bool plannedWhole = false;
  };
  std::chrono::milliseconds settingsWithin_;
  std::vector<uint8_t> order_;
  std::map<uint8_t, Device> devices_;
};

}  // namespace zol
