#include "device/device_state.h"

#include <utility>

namespace zol {
namespace {

int64_t unixMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const char* deviceThreadStateName(DeviceThreadState state) {
  switch (state) {
    case DeviceThreadState::kScanning:
      return "scanning";
    case DeviceThreadState::kWaitingForSearch:
      return "waiting for Search";
    case DeviceThreadState::kSearching:
      return "searching";
    case DeviceThreadState::kWaitingForStart:
      return "waiting for Start";
    case DeviceThreadState::kPolling:
      return "polling";
    case DeviceThreadState::kReconnecting:
      return "reconnecting";
    case DeviceThreadState::kEnded:
      return "ended";
  }
  return "ended";
}

DATA_ZOL DeviceState::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void DeviceState::updateRecord(const std::function<void(DATA_ZOL&)>& change) {
  std::lock_guard lock(mutex_);
  change(record_);
}

bool DeviceState::updateRecordUnlessStopping(const std::function<void(DATA_ZOL&)>& change) {
  std::lock_guard lock(mutex_);
  if (stop_) return false;
  change(record_);
  return true;
}

void DeviceState::setErrorReadings() {
  std::lock_guard lock(mutex_);
  record_.temperature = kErrorReading;
  record_.humidity = kErrorReading;
}

void DeviceState::setSerialParameters(const LineParameters& line) {
  std::lock_guard lock(mutex_);
  serialParameters_ = line;
}

LineParameters DeviceState::serialParameters() const {
  std::lock_guard lock(mutex_);
  return serialParameters_;
}

void DeviceState::requestSearch(SearchRequest request) {
  {
    std::lock_guard lock(mutex_);
    searchRequest_ = std::move(request);
    searchCancel_ = false;
  }
  wake_.notify_all();
}

void DeviceState::requestStart() {
  {
    std::lock_guard lock(mutex_);
    startRequest_ = 1;
  }
  wake_.notify_all();
}

void DeviceState::requestHalt() {
  {
    std::lock_guard lock(mutex_);
    haltRequest_ = true;
    startRequest_ = 0;
    searchRequest_.reset();
  }
  wake_.notify_all();
}

void DeviceState::requestRescan() {
  {
    std::lock_guard lock(mutex_);
    rescanRequest_ = true;
  }
  wake_.notify_all();
}

void DeviceState::TakeSearchAndStart(std::optional<SearchRequest>& search, uint8_t& startCopy) {
  std::lock_guard lock(mutex_);
  search = std::exchange(searchRequest_, std::nullopt);
  startCopy = startRequest_;
}

bool DeviceState::takeHalt() {
  std::lock_guard lock(mutex_);
  return std::exchange(haltRequest_, false);
}

bool DeviceState::requestPending() const {
  std::lock_guard lock(mutex_);
  return searchRequest_.has_value() || haltRequest_ || rescanRequest_;
}

bool DeviceState::requestSearchCancel() {
  std::lock_guard lock(mutex_);
  if (status_.state != DeviceThreadState::kSearching && !searchRequest_) return false;
  searchRequest_.reset();
  searchCancel_ = status_.state == DeviceThreadState::kSearching;
  return true;
}

bool DeviceState::takeSearchCancel() {
  std::lock_guard lock(mutex_);
  return std::exchange(searchCancel_, false);
}

void DeviceState::setProbingId(uint8_t id) {
  std::lock_guard lock(mutex_);
  status_.probingId = id;
}

bool DeviceState::takeRescan() {
  std::lock_guard lock(mutex_);
  return std::exchange(rescanRequest_, false);
}

SubmitResult DeviceState::submitWrite(const std::function<void(DATA_ZOL&)>& change,
                                      WriteRequest write) {
  {
    std::lock_guard lock(mutex_);
    if (writes_.size() >= kWriteQueueCapacity) return SubmitResult::kQueueFull;
    // The record shows the new value from the moment the write is accepted,
    // and no reader can see the one without the other.
    if (change) change(record_);
    writes_.push_back(write);
  }
  wake_.notify_all();
  return SubmitResult::kQueued;
}

SettingSubmit DeviceState::submitSettingWrite(const SettingField& row, SettingValue value,
                                              int set) {
  SettingSubmit submit;
  {
    std::lock_guard lock(mutex_);
    if (status_.link != LinkState::kLive) return {SubmitResult::kNotLive, 0};
    if (writes_.size() >= kWriteQueueCapacity) return {SubmitResult::kQueueFull, 0};
    const int inUse =
        record_.display_mode == 1 || record_.display_mode == 2 ? record_.display_mode : 0;
    const int target = !row.perSet ? kNoSet : set == kNoSet ? inUse : set;
    const int32_t registerNumber =
        target == kNoSet ? row.registerFor(record_.display_mode) : row.registers[target];
    submit.id = ledger_.add(row, target, value.field, value.written, unixMsNow());
    writes_.push_back({registerNumber, value.written, 0, submit.id});
    // The record shows the set in use; the sets keep their own values.
    if (target == kNoSet || target == inUse) row.member.setNumber(record_, value.field);
    if (target != kNoSet) row.inSet.setNumber(displaySetOf(record_, target), value.field);
  }
  wake_.notify_all();
  return submit;
}

std::vector<WriteEntry> DeviceState::writeEntries() const {
  std::lock_guard lock(mutex_);
  return ledger_.entries();
}

std::optional<uint64_t> DeviceState::submitTrackedWrite(
    const std::function<void(DATA_ZOL&)>& change, WriteRequest write) {
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    if (writes_.size() >= kWriteQueueCapacity) return std::nullopt;
    if (change) change(record_);
    ticket = nextTicket_++;
    write.ticket = ticket;
    writes_.push_back(write);
  }
  wake_.notify_all();
  return ticket;
}

void DeviceState::finishWrite(const WriteRequest& write, bool answered,
                              const std::string& message) {
  if (write.entry != 0) {
    std::lock_guard lock(mutex_);
    ledger_.finish(write.entry, answered, message, unixMsNow());
  }
  if (write.ticket == 0) return;
  {
    std::lock_guard lock(mutex_);
    // Outcomes nobody came for (the waiter gave up) must not pile up.
    constexpr size_t kMaxUntakenOutcomes = 256;
    if (writeOutcomes_.size() >= kMaxUntakenOutcomes) writeOutcomes_.erase(writeOutcomes_.begin());
    writeOutcomes_[write.ticket] = {answered, decodeCount_};
  }
  progress_.notify_all();
}

std::optional<WriteOutcome> DeviceState::waitForWriteOutcome(
    uint64_t ticket, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  progress_.wait_until(lock, deadline, [&] { return stop_ || writeOutcomes_.contains(ticket); });
  const auto it = writeOutcomes_.find(ticket);
  if (it == writeOutcomes_.end()) return std::nullopt;
  const WriteOutcome outcome = it->second;
  writeOutcomes_.erase(it);
  return outcome;
}

bool DeviceState::cancelWrite(uint64_t ticket) {
  std::lock_guard lock(mutex_);
  for (auto it = writes_.begin(); it != writes_.end(); ++it) {
    if (it->ticket == ticket) {
      writes_.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<WriteRequest> DeviceState::TakeWriteRequest() {
  std::lock_guard lock(mutex_);
  if (writes_.empty()) return std::nullopt;
  WriteRequest oldest = writes_.front();
  writes_.pop_front();
  return oldest;
}

size_t DeviceState::queuedWrites() const {
  std::lock_guard lock(mutex_);
  return writes_.size();
}

void DeviceState::ReportError(const std::string& text) {
  std::lock_guard lock(mutex_);
  errorFlag_ = 1;
  errorText_ = text;
  status_.lastError = text;
  status_.lastErrorAtMs = unixMsNow();
}

bool DeviceState::takeError(std::string& text) {
  std::lock_guard lock(mutex_);
  if (errorFlag_ <= 0) return false;
  errorFlag_ = 0;
  text = errorText_;
  return true;
}

void DeviceState::setThreadState(DeviceThreadState state) {
  std::lock_guard lock(mutex_);
  status_.state = state;
}

void DeviceState::setLink(const std::string& portName, uint8_t slaveId,
                          const LineParameters& line) {
  std::lock_guard lock(mutex_);
  status_.portName = portName;
  status_.slaveId = slaveId;
  status_.line = line;
}

void DeviceState::markDecoded() {
  std::lock_guard lock(mutex_);
  lastDecode_ = std::chrono::steady_clock::now();
}

bool DeviceState::storeDecode(const std::function<void(DATA_ZOL&)>& decode, bool everyBlockRead) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return false;
    decode(record_);
    lastDecode_ = std::chrono::steady_clock::now();
    ++decodeCount_;
    lastDecodeComplete_ = everyBlockRead;
    if (std::exchange(keepNextReadings_, false)) {
      status_.readings = FreshReadings{record_.temperature, record_.humidity, record_.stateRe1,
                                       record_.stateRe2,    record_.tunit,    unixMsNow()};
    }
    if (everyBlockRead) {
      decoded_ = record_;
      status_.settingsKnown = true;
    }
    // A block that failed in this poll decoded what an earlier one read.
    ledger_.decoded(record_, everyBlockRead ? std::vector<int>{} : status_.failedBlocks,
                    unixMsNow());
  }
  progress_.notify_all();
  return true;
}

DecodeMark DeviceState::lastDecode() const {
  std::lock_guard lock(mutex_);
  return {decodeCount_, lastDecodeComplete_};
}

std::optional<DecodeMark> DeviceState::waitForDecode(
    uint64_t after, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  progress_.wait_until(lock, deadline, [&] { return stop_ || decodeCount_ > after; });
  if (decodeCount_ <= after) return std::nullopt;
  return DecodeMark{decodeCount_, lastDecodeComplete_};
}

std::optional<DATA_ZOL> DeviceState::decodedRecord() const {
  std::lock_guard lock(mutex_);
  return decoded_;
}

void DeviceState::requestPoll() {
  {
    std::lock_guard lock(mutex_);
    pollRequest_ = true;
  }
  wake_.notify_all();
}

bool DeviceState::takePollRequest() {
  std::lock_guard lock(mutex_);
  return std::exchange(pollRequest_, false);
}

void DeviceState::setSilentPolls(int count) {
  std::lock_guard lock(mutex_);
  status_.silentPolls = count;
}

DeviceStatus DeviceState::status() const {
  std::lock_guard lock(mutex_);
  DeviceStatus copy = status_;
  copy.queuedWrites = writes_.size();
  const auto now = std::chrono::steady_clock::now();
  if (lastDecode_) {
    copy.msSinceDecode =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastDecode_).count();
  }
  if (lastFresh_) {
    copy.msSinceFresh =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastFresh_).count();
  }
  return copy;
}

bool DeviceState::noteRead(bool answered) {
  std::lock_guard lock(mutex_);
  const LinkState before = status_.link;
  const LinkState after = answered                         ? LinkState::kLive
                          : before == LinkState::kPortLost ? LinkState::kPortLost
                                                           : LinkState::kNotAnswering;
  if (after == before) return false;
  status_.link = after;
  status_.linkSinceMs = unixMsNow();
  return after == LinkState::kLive && before != LinkState::kNoDevice;
}

void DeviceState::notePortLost() {
  std::lock_guard lock(mutex_);
  if (status_.link == LinkState::kPortLost) return;
  status_.link = LinkState::kPortLost;
  status_.linkSinceMs = unixMsNow();
}

void DeviceState::notePortBack() {
  std::lock_guard lock(mutex_);
  // The outage goes on from when the port went.
  if (status_.link == LinkState::kPortLost) status_.link = LinkState::kNotAnswering;
}

void DeviceState::noteNoDevice() {
  std::lock_guard lock(mutex_);
  status_.settingsKnown = false;
  status_.failedBlocks.clear();
  status_.readings.reset();
  keepNextReadings_ = false;
  if (status_.link == LinkState::kNoDevice) return;
  status_.link = LinkState::kNoDevice;
  status_.linkSinceMs = unixMsNow();
}

void DeviceState::noteTurn(std::vector<int> failedBlocks, bool readingsRead) {
  std::lock_guard lock(mutex_);
  status_.failedBlocks = std::move(failedBlocks);
  if (readingsRead) lastFresh_ = std::chrono::steady_clock::now();
  keepNextReadings_ = readingsRead;
}

void DeviceState::waitForWork(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [this] {
    return stop_ || !writes_.empty() || searchRequest_ || haltRequest_ || rescanRequest_ ||
           pollRequest_;
  });
}

void DeviceState::pause(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [this] { return stop_; });
}

void DeviceState::beat() {
  {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !beatsHeld_ || stop_; });
  }
  beats_.fetch_add(1, std::memory_order_relaxed);
}

uint64_t DeviceState::beats() const {
  return beats_.load(std::memory_order_relaxed);
}

void DeviceState::holdBeats(bool held) {
  {
    std::lock_guard lock(mutex_);
    beatsHeld_ = held;
  }
  wake_.notify_all();
}

void DeviceState::requestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  progress_.notify_all();
}

bool DeviceState::stopRequested() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

}  // namespace zol
