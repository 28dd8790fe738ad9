// The device thread with other devices on the line: a round reads every
// device's readings and a share of its settings (line_poll_plan.h), a
// silent device costs one time-out, a waiting write goes out between two
// devices, and the pauses between rounds sweep the line for devices added.
#include <algorithm>

#include "device/bus_scan.h"
#include "device/device_thread.h"
#include "device/version_text.h"

namespace zol {

void TModbus::setLineDevices(std::vector<uint8_t> others) {
  std::erase_if(others, [&](uint8_t id) {
    return id == slaveId_ || id < kFirstSlaveId || id > kLastSlaveId;
  });
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  for (auto it = otherImages_.begin(); it != otherImages_.end();) {
    it = std::binary_search(others.begin(), others.end(), it->first) ? std::next(it)
                                                                     : otherImages_.erase(it);
  }
  for (const uint8_t id : others) {
    if (otherImages_.emplace(id, RegisterImage{}).second) {
      blocksRead_[id].reset();
      otherSilentPolls_[id] = 0;
      versionWanted_.push_back(id);
    }
  }
  others_ = std::move(others);
  state_.setOtherDevices(others_);
  std::vector<uint8_t> ids;
  ids.reserve(others_.size() + 1);
  ids.push_back(slaveId_);
  for (const uint8_t id : others_) ids.push_back(id);
  plan_.setDevices(ids);
}

void TModbus::addFoundDevices(const std::vector<FoundDevice>& found) {
  if (found.empty()) return;
  std::vector<uint8_t> others = others_;
  for (const FoundDevice& device : found) others.push_back(device.id);
  setLineDevices(std::move(others));
  for (const FoundDevice& device : found) {
    // The scan asked its version already, or knows it cannot be asked.
    if (device.versionAsked) std::erase(versionWanted_, device.id);
    if (device.model.empty()) continue;
    state_.updateRecordOf(device.id, [&](DATA_ZOL& r) {
      r.model = device.model;
      r.firmware = device.firmware;
    });
  }
}

void TModbus::pollLine() {
  const auto start = std::chrono::steady_clock::now();
  if (lastRoundStart_ != std::chrono::steady_clock::time_point{}) {
    lastRound_ = std::chrono::duration_cast<std::chrono::milliseconds>(start - lastRoundStart_);
  }
  lastRoundStart_ = start;
  const std::vector<PlannedRead> reads = plan_.nextRound(lastRound_);
  for (size_t i = 0; i < reads.size();) {
    const uint8_t id = reads[i].id;
    std::vector<size_t> blocks;
    for (; i < reads.size() && reads[i].id == id; ++i) blocks.push_back(reads[i].block);
    if (!pollDevice(id, blocks)) return;
    // A change waits at most for the device being read, not the round.
    if (std::optional<WriteRequest> write = state_.TakeWriteRequest()) {
      writeRegister(*write, true);
      if (!devicePortOpen_ || reconnecting_) return;
    }
  }
}

bool TModbus::pollDevice(uint8_t id, const std::vector<size_t>& blocks) {
  const bool isDefault = id == slaveId_;
  RegisterImage& image = isDefault ? image_ : otherImages_[id];
  std::bitset<16>& readSince = blocksRead_[id];
  std::vector<int> failed;
  std::vector<int> unread;
  bool readingsFresh = true;
  bool silent = false;
  for (size_t n = 0; n < blocks.size(); ++n) {
    const size_t i = blocks[n];
    const RegisterBlock& block = kRegisterBlocks[i];
    if (state_.stopRequested()) return false;
    LinkResult result = LinkResult{};
    if (!silent) {
      result = link_->ReadRegisters(&image[block.imageOffset], id, block.functionCode,
                                    block.firstRegister, block.count);
      countOutcome(i, result);
      if (result.portVanished && devicePortOpen_) {
        enterReconnecting();
        return false;
      }
      const bool spoke =
          result.outcome != LinkOutcome::kTimeout && result.outcome != LinkOutcome::kPortError;
      if (state_.noteRead(spoke, id) && isDefault) events_.logLine("The device answers again");
      // A device that does not answer its first read is asked nothing more
      // this round: one time-out, not one a block.
      if (n == 0 && result.outcome == LinkOutcome::kTimeout) {
        silent = true;
        plan_.skipped(id);
      }
    }
    if (silent || !result.ok()) {
      if (holdsReadings(i)) readingsFresh = false;
      failed.push_back(static_cast<int>(i));
      readSince.reset(i);
      if (!silent || n == 0) state_.ReportError(block.failureMessage, id);
      if (isDefault) errorText_ = block.failureMessage;
    } else {
      readSince.set(i);
    }
  }
  for (size_t i = 0; i < kRegisterBlocks.size(); ++i) {
    if (std::find(blocks.begin(), blocks.end(), i) == blocks.end() ||
        std::find(failed.begin(), failed.end(), static_cast<int>(i)) != failed.end()) {
      unread.push_back(static_cast<int>(i));
    }
  }
  const bool readingsPlanned = std::find(blocks.begin(), blocks.end(), 0) != blocks.end();
  readingsFresh = readingsFresh && readingsPlanned;
  int& silentPolls = isDefault ? silentPolls_ : otherSilentPolls_[id];
  silentPolls = failed.size() == blocks.size() ? silentPolls + 1 : 0;
  state_.setSilentPolls(silentPolls, id);
  state_.noteTurn(failed, readingsFresh, id);
  if (silent) return true;
  if (!isDefault) askVersionOnce(id);
  // A change waiting for this device would be shown undone by this decode.
  if (state_.writeQueuedFor(id)) return true;
  std::optional<DATA_ZOL> fresh;
  const bool wantCopy = readingsFresh && config_.freshReadings != nullptr;
  state_.storeDecode(
      [&](DATA_ZOL& record) {
        DecodeDeviceData(image, record);
        if (wantCopy) fresh = record;
      },
      readSince.all(), id, unread);
  if (fresh) config_.freshReadings(*fresh, id);
  return true;
}

void TModbus::askVersionOnce(uint8_t id) {
  const auto wanted = std::find(versionWanted_.begin(), versionWanted_.end(), id);
  if (wanted == versionWanted_.end()) return;
  versionWanted_.erase(wanted);
  // The version frame names id and id ± 128 alike: with both on the line the
  // reply could be either's, and the model stays unknown.
  const int twin = id ^ 0x80;
  if (twin == slaveId_ || std::binary_search(others_.begin(), others_.end(), twin)) return;
  std::string version;
  if (!link_->ReadVersion(id, version).ok()) return;
  VersionParts parts = splitVersionText(version);
  state_.updateRecordOf(id, [&](DATA_ZOL& r) {
    r.firmware = std::move(parts.firmware);
    r.model = std::move(parts.model);
  });
}

void TModbus::noteOtherAddressWritten(uint8_t from, int32_t written) {
  const int id = written & 0xFF;
  if (id < kFirstSlaveId || id > kLastSlaveId || id == from) return;
  // The device answers at its new address from now on (or from its next
  // power-up, when it is asked again each round meanwhile).
  std::vector<uint8_t> others = others_;
  others.push_back(static_cast<uint8_t>(id));
  setLineDevices(std::move(others));
  events_.logLine("Device " + std::to_string(from) + ": address changed to " + std::to_string(id));
}

void TModbus::pauseBetweenRounds(std::chrono::milliseconds pause) {
  const auto now = std::chrono::steady_clock::now();
  // One device pauses after its poll, as it always has. A line's rounds start
  // a pause apart: a round longer than that is followed at once by the next.
  const bool line = !others_.empty() && lastRoundStart_ != std::chrono::steady_clock::time_point{};
  const auto end = line ? std::max(now, lastRoundStart_ + pause) : now + pause;
  const bool polling = startCopy_ == 1 && devicePortOpen_ && !reconnecting_;
  if (polling && config_.sweepEvery > std::chrono::milliseconds::zero() && sweepNext_ == 0 &&
      now >= nextSweepAt_) {
    sweepNext_ = kFirstSlaveId;
    nextSweepAt_ = now + config_.sweepEvery;
  }
  // A sweep takes what is left of the pause, and on a busy line one id a round.
  bool asked = false;
  while (polling && sweepNext_ != 0 && !state_.workWaiting() && !state_.stopRequested() &&
         (std::chrono::steady_clock::now() + config_.sweepTimeout <= end || (line && !asked))) {
    asked = sweepStep() || asked;
    if (!devicePortOpen_ || reconnecting_) return;
  }
  const auto left = end - std::chrono::steady_clock::now();
  if (left > std::chrono::milliseconds::zero()) {
    state_.waitForWork(std::chrono::duration_cast<std::chrono::milliseconds>(left));
  }
}

bool TModbus::sweepStep() {
  state_.beat();
  const uint8_t id = sweepNext_;
  sweepNext_ = id >= kLastSlaveId ? 0 : static_cast<uint8_t>(id + 1);
  if (id == slaveId_ || std::binary_search(others_.begin(), others_.end(), id)) return false;
  BusScanOptions options;
  options.firstId = options.lastId = id;
  options.timeout = config_.sweepTimeout;
  const BusScanResult result = scanBus(*link_, options);
  for (const uint8_t shared : result.sharedIds) {
    const std::string text = sharedAddressText(shared);
    events_.logLine(text);
    state_.ReportError(text);
  }
  addFoundDevices(result.devices);
  for (const FoundDevice& found : result.devices) {
    events_.logLine("Device " + std::to_string(found.id) + " found on the line" +
                    (found.model.empty() ? "" : ": " + found.model));
  }
  return true;
}

}  // namespace zol
