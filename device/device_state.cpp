#include "device/device_state.h"

#include <utility>

#include "base/unix_time.h"

namespace zol {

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
  // From here a cancel is meant for this search.
  if (search) {
    ++searchesTaken_;
    status_.state = DeviceThreadState::kSearching;
  }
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
  if (status_.state == DeviceThreadState::kSearching) cancelledSearch_ = searchesTaken_;
  return true;
}

bool DeviceState::takeSearchCancel() {
  std::lock_guard lock(mutex_);
  // A cancel of an earlier search is spent; it never ends the one after it.
  return std::exchange(cancelledSearch_, 0) == searchesTaken_ && searchesTaken_ != 0;
}

void DeviceState::setProbingId(uint8_t id) {
  std::lock_guard lock(mutex_);
  status_.probingId = id;
}

bool DeviceState::takeRescan() {
  std::lock_guard lock(mutex_);
  return std::exchange(rescanRequest_, false);
}

SubmittedWrite DeviceState::submitWrite(const SettingWrite& write, WriteSource source,
                                        bool onlyWhenLive) {
  SubmittedWrite submitted;
  {
    std::lock_guard lock(mutex_);
    const int set = targetSet(write, record_.display_mode);
    const int32_t registerNumber = targetRegister(write, record_.display_mode);
    if (onlyWhenLive && link_.state() != LinkState::kLive) {
      submitted.result = SubmitResult::kNotLive;
    } else if (writes_.full()) {
      submitted.result = SubmitResult::kQueueFull;
    }
    const char* refusal = submitted.result == SubmitResult::kNotLive     ? kNotAnsweringMessage
                          : submitted.result == SubmitResult::kQueueFull ? kQueueFullMessage
                                                                         : "";
    submitted.id = ledger_.add(write, set, registerNumber, source, refusal, unixMsNow());
    if (submitted.result == SubmitResult::kQueued) {
      writes_.push({registerNumber, write.value.written, submitted.id});
      // The record shows the new value from the moment the write is accepted,
      // and no reader can see the one without the other.
      showInRecord(write, record_);
    }
  }
  if (submitted.result == SubmitResult::kQueued) wake_.notify_all();
  progress_.notify_all();
  return submitted;
}

std::vector<WriteEntry> DeviceState::writeEntries() const {
  std::lock_guard lock(mutex_);
  return ledger_.entries();
}

std::optional<WriteEntry> DeviceState::writeEntry(uint64_t id) const {
  std::lock_guard lock(mutex_);
  const WriteEntry* entry = ledger_.find(id);
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

std::optional<WriteEntry> DeviceState::waitForFate(uint64_t id, bool (*reached)(WriteFate),
                                                   std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  progress_.wait_until(lock, deadline, [&] {
    const WriteEntry* entry = ledger_.find(id);
    return stop_ || entry == nullptr || reached(entry->fate);
  });
  const WriteEntry* entry = ledger_.find(id);
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

bool DeviceState::cancelWrite(uint64_t id, const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    if (!writes_.remove(id)) return false;
    ledger_.refuse(id, reason, unixMsNow());
  }
  progress_.notify_all();
  return true;
}

bool DeviceState::deviceHolds(const SettingWrite& write) const {
  std::lock_guard lock(mutex_);
  if (!status_.settingsKnown) return false;
  if (ledger_.pending(targetRegister(write, record_.display_mode))) return false;
  return recordValue(write, record_) == shownValue(write);
}

std::optional<WriteRequest> DeviceState::TakeWriteRequest() {
  std::lock_guard lock(mutex_);
  return writes_.take();
}

size_t DeviceState::queuedWrites() const {
  std::lock_guard lock(mutex_);
  return writes_.size();
}

void DeviceState::finishWrite(const WriteRequest& write, bool answered,
                              const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    ledger_.finish(write.id, answered, message, unixMsNow());
  }
  progress_.notify_all();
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
  copy.link = link_.state();
  copy.linkSinceMs = link_.sinceMs();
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
  return link_.noteRead(answered, unixMsNow());
}

void DeviceState::notePortLost() {
  std::lock_guard lock(mutex_);
  link_.notePortLost(unixMsNow());
}

void DeviceState::notePortBack() {
  std::lock_guard lock(mutex_);
  link_.notePortBack();
}

void DeviceState::noteNoDevice() {
  std::lock_guard lock(mutex_);
  status_.settingsKnown = false;
  status_.failedBlocks.clear();
  status_.readings.reset();
  keepNextReadings_ = false;
  link_.noteNoDevice(unixMsNow());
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
