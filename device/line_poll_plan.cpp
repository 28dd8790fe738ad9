#include "device/line_poll_plan.h"

#include <algorithm>

#include "device/register_image.h"

namespace zol {
namespace {

constexpr size_t kSettingsBlocks = kRegisterBlocks.size() - kReadingBlocks;

}  // namespace

LinePollPlan::LinePollPlan(std::chrono::milliseconds settingsWithin)
    : settingsWithin_(settingsWithin) {}

void LinePollPlan::setDevices(const std::vector<uint8_t>& ids) {
  std::map<uint8_t, Device> kept;
  for (const uint8_t id : ids) {
    const auto found = devices_.find(id);
    kept[id] = found == devices_.end() ? Device{} : found->second;
  }
  devices_ = std::move(kept);
  order_ = ids;
}

void LinePollPlan::wrote(uint8_t id) {
  const auto found = devices_.find(id);
  if (found != devices_.end()) found->second.whole = true;
}

size_t LinePollPlan::settingsShare(std::chrono::milliseconds round) const {
  if (order_.size() <= 1 || round <= std::chrono::milliseconds::zero()) return kSettingsBlocks;
  // Rounds that fit in the time allowed, each giving one share; a round that
  // takes longer than that reads everything.
  const auto rounds = static_cast<size_t>(settingsWithin_ / round);
  if (rounds <= 1) return kSettingsBlocks;
  return std::min(kSettingsBlocks, (kSettingsBlocks + rounds - 1) / rounds);
}

std::vector<PlannedRead> LinePollPlan::nextRound(std::chrono::milliseconds lastRound) {
  const size_t share = settingsShare(lastRound);
  std::vector<PlannedRead> reads;
  for (const uint8_t id : order_) {
    Device& device = devices_[id];
    for (size_t block = 0; block < kReadingBlocks; ++block) reads.push_back({id, block});
    device.plannedFrom = device.nextSettings;
    device.plannedWhole = device.whole;
    const size_t count = device.whole ? kSettingsBlocks : share;
    for (size_t i = 0; i < count; ++i) {
      reads.push_back({id, kReadingBlocks + (device.nextSettings + i) % kSettingsBlocks});
    }
    // A device alone reads all of them from its first on every round: the
    // sixteen blocks in the order the poll has always had.
    device.nextSettings = (device.nextSettings + count) % kSettingsBlocks;
    device.whole = false;
  }
  return reads;
}

void LinePollPlan::skipped(uint8_t id) {
  const auto found = devices_.find(id);
  if (found == devices_.end()) return;
  found->second.nextSettings = found->second.plannedFrom;
  found->second.whole = found->second.plannedWhole;
}

}  // namespace zol
