#include "device/device_state.h"

#include <utility>

#include "base/unix_time.h"

namespace zol {

DATA_ZOL DeviceState::record() const {
  std::lock_guard lock(mutex_);
  return record_.data();
}

void DeviceState::updateRecord(const std::function<void(DATA_ZOL&)>& change) {
  std::lock_guard lock(mutex_);
  change(record_.data());
}

bool DeviceState::updateRecordUnlessStopping(const std::function<void(DATA_ZOL&)>& change) {
  std::lock_guard lock(mutex_);
  if (requests_.stopping()) return false;
  change(record_.data());
  return true;
}

void DeviceState::setErrorReadings() {
  std::lock_guard lock(mutex_);
  record_.setErrorReadings();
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
    requests_.search(std::move(request));
  }
  wake_.notify_all();
}

void DeviceState::requestStart() {
  {
    std::lock_guard lock(mutex_);
    requests_.start();
  }
  wake_.notify_all();
}

void DeviceState::requestHalt() {
  {
    std::lock_guard lock(mutex_);
    requests_.halt();
  }
  wake_.notify_all();
}

void DeviceState::requestRescan() {
  {
    std::lock_guard lock(mutex_);
    requests_.rescan();
  }
  wake_.notify_all();
}

void DeviceState::TakeSearchAndStart(std::optional<SearchRequest>& search, uint8_t& startCopy) {
  std::lock_guard lock(mutex_);
  // The status says searching in the same step, so a cancel finds it.
  if (requests_.takeSearchAndStart(search, startCopy)) {
    status_.setThreadState(DeviceThreadState::kSearching);
  }
}

bool DeviceState::takeHalt() {
  std::lock_guard lock(mutex_);
  return requests_.takeHalt();
}

bool DeviceState::requestPending() const {
  std::lock_guard lock(mutex_);
  return requests_.pending();
}

bool DeviceState::requestSearchCancel() {
  std::lock_guard lock(mutex_);
  return requests_.cancelSearch(status_.threadState() == DeviceThreadState::kSearching);
}

bool DeviceState::takeSearchCancel() {
  std::lock_guard lock(mutex_);
  return requests_.takeSearchCancel();
}

void DeviceState::setProbingId(uint8_t id) {
  std::lock_guard lock(mutex_);
  status_.setProbingId(id);
}

bool DeviceState::takeRescan() {
  std::lock_guard lock(mutex_);
  return requests_.takeRescan();
}

SubmittedWrite DeviceState::submitWrite(const SettingWrite& write, WriteSource source,
                                        bool onlyWhenLive) {
  SubmittedWrite submitted;
  {
    std::lock_guard lock(mutex_);
    DATA_ZOL& record = record_.data();
    const int set = targetSet(write, record.display_mode);
    const int32_t registerNumber = targetRegister(write, record.display_mode);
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
      showInRecord(write, record);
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
    return requests_.stopping() || entry == nullptr || reached(entry->fate);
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
  if (!status_.settingsKnown()) return false;
  const DATA_ZOL& record = record_.data();
  if (ledger_.pending(targetRegister(write, record.display_mode))) return false;
  return recordValue(write, record) == shownValue(write);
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
  status_.reportError(text, unixMsNow());
}

bool DeviceState::takeError(std::string& text) {
  std::lock_guard lock(mutex_);
  return status_.takeError(text);
}

void DeviceState::setThreadState(DeviceThreadState state) {
  std::lock_guard lock(mutex_);
  status_.setThreadState(state);
}

void DeviceState::setLink(const std::string& portName, uint8_t slaveId,
                          const LineParameters& line) {
  std::lock_guard lock(mutex_);
  status_.setLink(portName, slaveId, line);
}

void DeviceState::markDecoded() {
  std::lock_guard lock(mutex_);
  record_.markDecoded(std::chrono::steady_clock::now());
}

bool DeviceState::storeDecode(const std::function<void(DATA_ZOL&)>& decode, bool everyBlockRead) {
  {
    std::lock_guard lock(mutex_);
    if (requests_.stopping()) return false;
    record_.storeDecode(decode, everyBlockRead, std::chrono::steady_clock::now());
    const DATA_ZOL& record = record_.data();
    const int64_t nowMs = unixMsNow();
    status_.noteDecoded(record, everyBlockRead, nowMs);
    // A block that failed in this poll decoded what an earlier one read.
    ledger_.decoded(record, everyBlockRead ? std::vector<int>{} : status_.failedBlocks(), nowMs);
  }
  progress_.notify_all();
  return true;
}

DecodeMark DeviceState::lastDecode() const {
  std::lock_guard lock(mutex_);
  return record_.lastDecode();
}

std::optional<DecodeMark> DeviceState::waitForDecode(
    uint64_t after, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  progress_.wait_until(lock, deadline,
                       [&] { return requests_.stopping() || record_.lastDecode().count > after; });
  const DecodeMark mark = record_.lastDecode();
  if (mark.count <= after) return std::nullopt;
  return mark;
}

std::optional<DATA_ZOL> DeviceState::decodedRecord() const {
  std::lock_guard lock(mutex_);
  return record_.decoded();
}

void DeviceState::requestPoll() {
  {
    std::lock_guard lock(mutex_);
    requests_.poll();
  }
  wake_.notify_all();
}

bool DeviceState::takePollRequest() {
  std::lock_guard lock(mutex_);
  return requests_.takePoll();
}

void DeviceState::setSilentPolls(int count) {
  std::lock_guard lock(mutex_);
  status_.setSilentPolls(count);
}

DeviceStatus DeviceState::status() const {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  DeviceStatus copy = status_.snapshot(now);
  copy.queuedWrites = writes_.size();
  copy.link = link_.state();
  copy.linkSinceMs = link_.sinceMs();
  copy.msSinceDecode = record_.msSinceDecode(now);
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
  status_.noteNoDevice();
  link_.noteNoDevice(unixMsNow());
}

void DeviceState::noteTurn(std::vector<int> failedBlocks, bool readingsRead) {
  std::lock_guard lock(mutex_);
  status_.noteTurn(std::move(failedBlocks), readingsRead, std::chrono::steady_clock::now());
}

void DeviceState::waitForWork(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [this] {
    return requests_.stopping() || !writes_.empty() || requests_.pending() ||
           requests_.pollPending();
  });
}

void DeviceState::pause(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [this] { return requests_.stopping(); });
}

void DeviceState::beat() {
  {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !requests_.beatsHeld() || requests_.stopping(); });
  }
  beats_.fetch_add(1, std::memory_order_relaxed);
}

uint64_t DeviceState::beats() const {
  return beats_.load(std::memory_order_relaxed);
}

void DeviceState::holdBeats(bool held) {
  {
    std::lock_guard lock(mutex_);
    requests_.holdBeats(held);
  }
  wake_.notify_all();
}

void DeviceState::requestStop() {
  {
    std::lock_guard lock(mutex_);
    requests_.stop();
  }
  wake_.notify_all();
  progress_.notify_all();
}

bool DeviceState::stopRequested() const {
  std::lock_guard lock(mutex_);
  return requests_.stopping();
}

}  // namespace zol
