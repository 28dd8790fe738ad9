/*
 * Guards everything the device thread shares with its callers under one mutex_. It holds the
 * default device's record and status, a map of other devices' books keyed by id, the pending
 * requests, the write queue with its ledger, and line jobs. wake_ wakes the device thread when
 * work arrives; progress_ wakes callers waiting for a write's fate, a new decode or a stop. Most
 * methods lock, act on one member, then notify after unlocking. Device 0 and the default device's
 * slave id both address the default device through deviceKey.
 */
#include "device/device_state.h"

#include <utility>

#include "base/unix_time.h"

namespace zol {

// A copy taken under the lock, so the caller never sees a decode half applied.
DATA_ZOL DeviceState::record() const {
  std::lock_guard lock(mutex_);
  return record_.data();
}

void DeviceState::updateRecord(const std::function<void(DATA_ZOL&)>& change) {
  std::lock_guard lock(mutex_);
  change(record_.data());
}

// After a stop is requested the change is not run, and false tells the caller that nothing
// changed.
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

// Caller holds the lock. With slave id 5, deviceKey(5) and deviceKey(0) are both 0, while
// deviceKey(7) stays 7.
uint8_t DeviceState::deviceKey(uint8_t device) const {
  return device == status_.slaveId() ? 0 : device;
}

// Caller holds the lock. Key 0 always gives own_, even before any device is found; an id that is
// neither the default device nor in others_ gives nullptr.
DeviceBook* DeviceState::bookOf(uint8_t device) {
  const uint8_t key = deviceKey(device);
  if (key == 0) return &own_;
  const auto it = others_.find(key);
  return it == others_.end() ? nullptr : &it->second;
}

// Reuses the non-const lookup, which changes nothing.
const DeviceBook* DeviceState::bookOf(uint8_t device) const {
  return const_cast<DeviceState*>(this)->bookOf(device);
}

bool DeviceState::updateRecordOf(uint8_t device, const std::function<void(DATA_ZOL&)>& change) {
  std::lock_guard lock(mutex_);
  DeviceBook* book = bookOf(device);
  if (book == nullptr) return false;
  change(book->record.data());
  return true;
}

std::optional<DATA_ZOL> DeviceState::recordOf(uint8_t device) const {
  std::lock_guard lock(mutex_);
  const DeviceBook* book = bookOf(device);
  if (book == nullptr) return std::nullopt;
  return book->record.data();
}

// Rebuilds others_ from ids. A book already held keeps its record and status, a new one starts
// with error readings, and ids left out of the list are dropped. Zero and the default device's id
// are skipped.
void DeviceState::setOtherDevices(const std::vector<uint8_t>& ids) {
  std::lock_guard lock(mutex_);
  std::map<uint8_t, DeviceBook> kept;
  for (const uint8_t id : ids) {
    if (id == 0 || id == status_.slaveId()) continue;
    auto it = others_.find(id);
    if (it != others_.end()) {
      // Moves the map node, so the book keeps its contents without a copy.
      kept.insert(others_.extract(it));
    } else {
      DeviceBook& book = kept[id];
      // A new book takes its port and line parameters from the default device's status.
      const DeviceStatus line = status_.snapshot(std::chrono::steady_clock::now());
      book.status.setLink(line.portName, id, line.line);
      book.record.setErrorReadings();
    }
  }
  others_ = std::move(kept);
}

// The default device comes first once it has an id, then the others in ascending id order, as the
// map keeps them.
std::vector<uint8_t> DeviceState::lineDevices() const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> ids;
  if (status_.slaveId() != 0) ids.push_back(status_.slaveId());
  for (const auto& [id, book] : others_) ids.push_back(id);
  return ids;
}

// The thread is woken only when the job was accepted.
bool DeviceState::requestLineJob(const LineJobRequest& request) {
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    taken = jobs_.request(request);
  }
  if (taken) wake_.notify_all();
  return taken;
}

void DeviceState::cancelLineJob() {
  std::lock_guard lock(mutex_);
  jobs_.cancel();
}

bool DeviceState::lineJobCancelled() const {
  std::lock_guard lock(mutex_);
  // A stop counts as a cancel, so a running job also ends on shutdown.
  return jobs_.cancelAsked() || requests_.stopping();
}

std::optional<LineJobRequest> DeviceState::takeLineJob() {
  std::lock_guard lock(mutex_);
  return jobs_.take();
}

void DeviceState::updateLineJob(const std::function<void(LineJobReport&)>& change) {
  std::lock_guard lock(mutex_);
  change(jobs_.report());
}

LineJobReport DeviceState::lineJob() const {
  std::lock_guard lock(mutex_);
  return jobs_.report();
}

bool DeviceState::onLine(uint8_t device) const {
  std::lock_guard lock(mutex_);
  // The default device is on the line once it has a slave id.
  if (deviceKey(device) == 0) return status_.slaveId() != 0;
  return others_.count(device) != 0;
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

// startCopy receives the start flag even when no search is waiting.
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
  // Passes whether a search is under way now, so the cancel can name it.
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

// Every write gets a ledger entry and an id, refused or not, so its caller can follow it. A
// missing or not-live device is refused before a full queue is considered; for example, an unknown
// device 9 gets kNotLive and an entry, but nothing is queued.
SubmittedWrite DeviceState::submitWrite(const SettingWrite& write, WriteSource source,
                                        bool onlyWhenLive, uint8_t device) {
  SubmittedWrite submitted;
  {
    std::lock_guard lock(mutex_);
    const uint8_t key = deviceKey(device);
    DeviceBook* book = bookOf(key);
    // A device not on the line is answered as one that does not answer.
    DeviceBook absent;
    // The default-built record has display_mode 0, which picks the targets for a device that is
    // missing.
    DATA_ZOL& record = (book != nullptr ? book : &absent)->record.data();
    // The target set and register follow the display mode at the moment of submission.
    const int set = targetSet(write, record.display_mode);
    const int32_t registerNumber = targetRegister(write, record.display_mode);
    if (book == nullptr || (onlyWhenLive && book->link.state() != LinkState::kLive)) {
      submitted.result = SubmitResult::kNotLive;
    } else if (writes_.full()) {
      submitted.result = SubmitResult::kQueueFull;
    }
    const char* refusal = submitted.result == SubmitResult::kNotLive     ? kNotAnsweringMessage
                          : submitted.result == SubmitResult::kQueueFull ? kQueueFullMessage
                                                                         : "";
    submitted.id = ledger_.add(write, set, registerNumber, source, refusal, unixMsNow(), key);
    if (submitted.result == SubmitResult::kQueued) {
      writes_.push({registerNumber, write.value.written, submitted.id, key});
      // The record shows the new value from the moment the write is accepted,
      // and no reader can see the one without the other.
      showInRecord(write, record);
    }
  }
  // Only a queued write wakes the thread, but waiters always hear of the new ledger entry.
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

// Waits until reached() accepts the entry's fate, the entry leaves the ledger, a stop is requested
// or the deadline passes. It returns the entry as it then stands, which may not have reached the
// fate, or nullopt when the ledger no longer has it.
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
    // Only a write still in the queue can be cancelled. Once the thread has taken it, this returns
    // false and the ledger is not changed.
    if (!writes_.remove(id)) return false;
    ledger_.refuse(id, reason, unixMsNow());
  }
  progress_.notify_all();
  return true;
}

// True only when the device's settings are known, no write is pending for that register, and the
// record already shows the written value.
bool DeviceState::deviceHolds(const SettingWrite& write, uint8_t device) const {
  std::lock_guard lock(mutex_);
  const DeviceBook* book = bookOf(device);
  if (book == nullptr || !book->status.settingsKnown()) return false;
  const DATA_ZOL& record = book->record.data();
  if (ledger_.pending(targetRegister(write, record.display_mode), deviceKey(device))) return false;
  return recordValue(write, record) == shownValue(write);
}

std::optional<WriteRequest> DeviceState::TakeWriteRequest() {
  std::lock_guard lock(mutex_);
  return writes_.take();
}

bool DeviceState::writeQueuedFor(uint8_t device) const {
  std::lock_guard lock(mutex_);
  return writes_.holdsFor(deviceKey(device));
}

size_t DeviceState::queuedWrites() const {
  std::lock_guard lock(mutex_);
  return writes_.size();
}

void DeviceState::finishWrite(const WriteRequest& write, bool answered,
                              const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    // The ledger records the outcome, and progress_ wakes anyone in waitForFate.
    ledger_.finish(write.id, answered, message, unixMsNow());
  }
  progress_.notify_all();
}

void DeviceState::ReportError(const std::string& text, uint8_t device) {
  std::lock_guard lock(mutex_);
  DeviceBook* book = bookOf(device);
  // An error for a device not on the line is dropped.
  if (book == nullptr) return;
  book->status.reportError(text, unixMsNow());
  // The window shows the default device alone.
  if (book != &own_) {
    std::string taken;
    // For another device the error is recorded and taken back at once, so it is not left waiting
    // in that status.
    book->status.takeError(taken);
  }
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
  // The default device moved to an id polled as another: it is one device.
  others_.erase(slaveId);
  // Each remaining book is pointed at the new port and line under its own id.
  for (auto& [id, book] : others_) book.status.setLink(portName, id, line);
}

void DeviceState::markDecoded() {
  std::lock_guard lock(mutex_);
  record_.markDecoded(std::chrono::steady_clock::now());
}

bool DeviceState::storeDecode(const std::function<void(DATA_ZOL&)>& decode, bool everyBlockRead) {
  std::vector<int> unread;
  {
    std::lock_guard lock(mutex_);
    // A block that failed in this poll decoded what an earlier one read.
    if (!everyBlockRead) unread = status_.failedBlocks();
  }
  // Device 0 addresses the default device.
  return storeDecode(decode, everyBlockRead, 0, unread);
}

// Returns false without decoding once a stop is requested or the device is unknown. Otherwise the
// record, status and ledger change in one locked step. settingsWhole decides whether this decode
// becomes the record's decoded() copy.
bool DeviceState::storeDecode(const std::function<void(DATA_ZOL&)>& decode, bool settingsWhole,
                              uint8_t device, const std::vector<int>& unreadBlocks) {
  {
    std::lock_guard lock(mutex_);
    if (requests_.stopping()) return false;
    DeviceBook* book = bookOf(device);
    if (book == nullptr) return false;
    book->record.storeDecode(decode, settingsWhole, std::chrono::steady_clock::now());
    const DATA_ZOL& record = book->record.data();
    const int64_t nowMs = unixMsNow();
    book->status.noteDecoded(record, settingsWhole, nowMs);
    ledger_.decoded(record, unreadBlocks, nowMs, deviceKey(device));
  }
  progress_.notify_all();
  return true;
}

DecodeMark DeviceState::lastDecode(uint8_t device) const {
  std::lock_guard lock(mutex_);
  const DeviceBook* book = bookOf(device);
  return book == nullptr ? DecodeMark{} : book->record.lastDecode();
}

// Waits for a decode numbered above after. A caller that read count 4 passes after = 4 and returns
// on the fifth decode. An unknown device's mark stays at 0, so the call waits until the deadline
// or a stop.
std::optional<DecodeMark> DeviceState::waitForDecode(uint64_t after,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     uint8_t device) {
  std::unique_lock lock(mutex_);
  const auto mark = [&] {
    const DeviceBook* book = bookOf(device);
    return book == nullptr ? DecodeMark{} : book->record.lastDecode();
  };
  progress_.wait_until(lock, deadline,
                       [&] { return requests_.stopping() || mark().count > after; });
  // Checked again because the wait may have ended on the deadline or a stop with no new decode.
  if (mark().count <= after) return std::nullopt;
  return mark();
}

std::optional<DATA_ZOL> DeviceState::decodedRecord(uint8_t device) const {
  std::lock_guard lock(mutex_);
  const DeviceBook* book = bookOf(device);
  if (book == nullptr) return std::nullopt;
  return book->record.decoded();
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

void DeviceState::setSilentPolls(int count, uint8_t device) {
  std::lock_guard lock(mutex_);
  // Ignored for a device not on the line.
  if (DeviceBook* book = bookOf(device)) book->status.setSilentPolls(count);
}

// Caller holds the lock. queuedWrites counts the whole queue, across all devices.
DeviceStatus DeviceState::statusLocked(const DeviceBook& book, uint8_t key) const {
  const auto now = std::chrono::steady_clock::now();
  DeviceStatus copy = book.status.snapshot(now);
  if (key != 0) {
    // The thread, its port and its line are the line's, as the default
    // device's status tells them.
    const DeviceStatus line = status_.snapshot(now);
    copy.state = line.state;
    copy.portName = line.portName;
    copy.line = line.line;
    copy.probingId = line.probingId;
  }
  copy.queuedWrites = writes_.size();
  copy.link = book.link.state();
  copy.linkSinceMs = book.link.sinceMs();
  copy.msSinceDecode = book.record.msSinceDecode(now);
  return copy;
}

DeviceStatus DeviceState::status() const {
  std::lock_guard lock(mutex_);
  return statusLocked(own_, 0);
}

std::optional<DeviceStatus> DeviceState::statusOf(uint8_t device) const {
  std::lock_guard lock(mutex_);
  const DeviceBook* book = bookOf(device);
  if (book == nullptr) return std::nullopt;
  return statusLocked(*book, deviceKey(device));
}

bool DeviceState::noteRead(bool answered, uint8_t device) {
  std::lock_guard lock(mutex_);
  DeviceBook* book = bookOf(device);
  // False for an unknown device; otherwise whatever the device's link tracker reports.
  return book != nullptr && book->link.noteRead(answered, unixMsNow());
}

void DeviceState::notePortLost() {
  std::lock_guard lock(mutex_);
  const int64_t nowMs = unixMsNow();
  link_.notePortLost(nowMs);
  // Port loss and return reach the default device's link and every other book alike.
  for (auto& [id, book] : others_) book.link.notePortLost(nowMs);
}

void DeviceState::notePortBack() {
  std::lock_guard lock(mutex_);
  link_.notePortBack();
  for (auto& [id, book] : others_) book.link.notePortBack();
}

void DeviceState::noteNoDevice() {
  std::lock_guard lock(mutex_);
  status_.noteNoDevice();
  link_.noteNoDevice(unixMsNow());
  // Without the default device there is no line to poll.
  others_.clear();
}

void DeviceState::noteTurn(std::vector<int> failedBlocks, bool readingsRead, uint8_t device) {
  std::lock_guard lock(mutex_);
  if (DeviceBook* book = bookOf(device)) {
    book->status.noteTurn(std::move(failedBlocks), readingsRead, std::chrono::steady_clock::now());
  }
}

// The predicate is checked before sleeping, so work already waiting returns at once.
void DeviceState::waitForWork(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [this] { return workWaitingLocked(); });
}

bool DeviceState::workWaiting() const {
  std::lock_guard lock(mutex_);
  return workWaitingLocked();
}

// Caller holds the lock.
bool DeviceState::workWaitingLocked() const {
  return requests_.stopping() || !writes_.empty() || requests_.pending() ||
         requests_.pollPending() || jobs_.pending();
}

// Only a stop ends the pause early; other notifications wake the wait, but the predicate sends it
// back to sleep.
void DeviceState::pause(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [this] { return requests_.stopping(); });
}

void DeviceState::beat() {
  {
    std::unique_lock lock(mutex_);
    // While beats are held the thread blocks here; a stop releases it.
    wake_.wait(lock, [this] { return !requests_.beatsHeld() || requests_.stopping(); });
  }
  // Incremented after the lock is released. Relaxed ordering is enough for a count that is only
  // read.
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
  // Lets a beat held in beat() resume.
  wake_.notify_all();
}

void DeviceState::requestStop() {
  {
    std::lock_guard lock(mutex_);
    requests_.stop();
  }
  // Both condition variables are notified, so the thread and any caller waiting on a write or a
  // decode return.
  wake_.notify_all();
  progress_.notify_all();
}

bool DeviceState::stopRequested() const {
  std::lock_guard lock(mutex_);
  return requests_.stopping();
}

}  // namespace zol
