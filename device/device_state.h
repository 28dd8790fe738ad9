// The state that the window, the device thread and the web side share: for
// the default device and each other device of the line, its book (the data
// record, its status and its link's state; device_book.h), the requests to the device thread
// (device_requests.h), the write queue and its ledger (write_queue.h,
// write_ledger.h), the status with its error hand-over (device_status_book.h)
// and the link's state (link_state.h). Each of those is a plain class; one
// lock here guards all of them, so a reader never sees a half-replaced text,
// a write is handed over whole, and a step that touches several (a decode, a
// write) is seen whole or not at all.
//
// Devices are named by their id on the line; 0 is the default device (the
// one the search found), wherever its address moves, and its own id means it
// too. The calls without a device are the default device's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/data_zol.h"
#include "device/device_book.h"
#include "device/device_record.h"
#include "device/device_requests.h"
#include "device/device_status_book.h"
#include "device/line_job.h"
#include "device/link_state.h"
#include "device/setting_write.h"
#include "device/settings_table.h"
#include "device/write_ledger.h"
#include "device/write_queue.h"
#include "link/transport.h"

namespace zol {

// kNotLive: the device is not answering or there is none; nothing was queued.
enum class SubmitResult { kQueued, kQueueFull, kNotLive };

// Why a change was refused, as the ledger and the site say it.
inline constexpr const char* kNotAnsweringMessage = "The device is not answering; nothing was sent";
inline constexpr const char* kQueueFullMessage =
    "Too many settings changes are waiting for the device; nothing was changed, try again";

struct SubmittedWrite {
  SubmitResult result = SubmitResult::kQueued;
  uint64_t id = 0;  // the change's entry in the ledger, queued or refused
};

// Every `change` callback runs under the lock: it must not call back into
// DeviceState.
class DeviceState {
 public:
  static constexpr size_t kWriteQueueCapacity = WriteQueue::kCapacity;

  // --- the device data record ---
  DATA_ZOL record() const;  // a consistent copy
  void updateRecord(const std::function<void(DATA_ZOL&)>& change);
  // As updateRecord, unless closing has begun: then the record keeps the 9999
  // readings it was given. True when `change` ran.
  bool updateRecordUnlessStopping(const std::function<void(DATA_ZOL&)>& change);
  void setErrorReadings();  // temperature and humidity := 9999
  // False for an id not polled.
  bool updateRecordOf(uint8_t device, const std::function<void(DATA_ZOL&)>& change);
  // The record of a device of the line; none for an id not polled.
  std::optional<DATA_ZOL> recordOf(uint8_t device) const;

  // --- the devices of the line ---
  // The devices polled besides the default one; the books of those that stay
  // are kept, the others' dropped.
  void setOtherDevices(const std::vector<uint8_t>& ids);
  // The ids of the line's devices: the default device's first (when found),
  // then the others in id order.
  std::vector<uint8_t> lineDevices() const;
  // True for 0 (the default device) once found, and for every device polled.
  bool onLine(uint8_t device) const;

  // --- the serial parameters in effect for the next search ---
  void setSerialParameters(const LineParameters& line);
  LineParameters serialParameters() const;

  // --- requests (buttons, the site's console, the server's own search) ---
  void requestSearch(SearchRequest request);  // a later request replaces an earlier one
  void requestStart();
  // Stop polling and free the port; Start is needed again after the next search.
  void requestHalt();
  void requestRescan();  // scan the machine's ports again
  // Takes a pending search, whole, and copies the start flag, which stays.
  void TakeSearchAndStart(std::optional<SearchRequest>& search, uint8_t& startCopy);
  bool takeHalt();
  bool takeRescan();
  // Ends the search under way at its next id, and drops one not yet taken;
  // false when there is neither. A search asked for later is not affected.
  bool requestSearchCancel();
  bool takeSearchCancel();
  void setProbingId(uint8_t id);
  // A search, halt or rescan was asked for and the thread has not taken it yet.
  bool requestPending() const;

  // --- jobs on the whole line (line_job.h) ---
  // False when another is waiting or running.
  bool requestLineJob(const LineJobRequest& request);
  void cancelLineJob();
  bool lineJobCancelled() const;
  std::optional<LineJobRequest> takeLineJob();
  void updateLineJob(const std::function<void(LineJobReport&)>& change);
  LineJobReport lineJob() const;

  // --- the write queue and its ledger ---
  // Every change of a setting, whoever asks: `write` is queued for its
  // register (the display set in use resolved now) and the record shows the
  // new value, all in one step, so a display set change cannot come in
  // between. Refused with a ledger entry when the queue is full or, with
  // `onlyWhenLive`, unless the link is live.
  SubmittedWrite submitWrite(const SettingWrite& write, WriteSource source,
                             bool onlyWhenLive = true, uint8_t device = 0);
  // The changes of the last minutes and their fates, oldest first.
  std::vector<WriteEntry> writeEntries() const;
  std::optional<WriteEntry> writeEntry(uint64_t id) const;
  // Waits until the change's fate is one `reached` accepts; its entry then,
  // or as it stands at the deadline or when stop is asked (none when unknown).
  std::optional<WriteEntry> waitForFate(uint64_t id, bool (*reached)(WriteFate),
                                        std::chrono::steady_clock::time_point deadline);
  // Takes back a change still queued, refused with `reason`; false when the
  // thread took it already.
  bool cancelWrite(uint64_t id, const std::string& reason);
  // True when the device's settings are known, no change of `write`'s
  // register is under way and the record shows the value `write` asks for.
  bool deviceHolds(const SettingWrite& write, uint8_t device = 0) const;
  // Takes the next write (write_queue.h), whole, or nothing.
  std::optional<WriteRequest> TakeWriteRequest();
  bool writeQueuedFor(uint8_t device) const;
  size_t queuedWrites() const;
  // The device thread tells how a write it took went; `message` why it failed.
  void finishWrite(const WriteRequest& write, bool answered, const std::string& message = {});

  // --- error hand-over (device thread -> window timer) ---
  // Only the default device's errors are handed over to the window.
  void ReportError(const std::string& text, uint8_t device = 0);
  // True and the text when an error was reported since the last call; clears the flag.
  bool takeError(std::string& text);

  // --- status, for the status endpoint ---
  void setThreadState(DeviceThreadState state);
  void setLink(const std::string& portName, uint8_t slaveId, const LineParameters& line);
  void markDecoded();  // called after each decode
  // Decodes into the record and marks it in one step, unless closing has
  // begun (then false, as updateRecordUnlessStopping). A decode after a poll
  // that read every block is kept as the device's last known settings.
  bool storeDecode(const std::function<void(DATA_ZOL&)>& decode, bool everyBlockRead);
  // The same for a device of the line after a round that read only some of
  // its blocks: `settingsWhole` when every block has been read since it was
  // last written to, `unreadBlocks` those the round did not read.
  bool storeDecode(const std::function<void(DATA_ZOL&)>& decode, bool settingsWhole, uint8_t device,
                   const std::vector<int>& unreadBlocks);
  DecodeMark lastDecode(uint8_t device = 0) const;
  // Waits until a decode numbered above `after` has been stored; none at the
  // deadline or when stop is asked.
  std::optional<DecodeMark> waitForDecode(uint64_t after,
                                          std::chrono::steady_clock::time_point deadline,
                                          uint8_t device = 0);
  // The record as of the last decode of a whole poll, none before the first.
  std::optional<DATA_ZOL> decodedRecord(uint8_t device = 0) const;
  // The device thread polls at once instead of after its pause.
  void requestPoll();
  bool takePollRequest();
  void setSilentPolls(int count, uint8_t device = 0);
  DeviceStatus status() const;
  // A device's status: the thread's state, port and line are the line's; none
  // for an id not polled.
  std::optional<DeviceStatus> statusOf(uint8_t device) const;

  // --- the link as the site shows it (the device thread tells) ---
  // The device answered a read of the poll or not (a refusal is an answer);
  // true when it ended an outage.
  bool noteRead(bool answered, uint8_t device = 0);
  void notePortLost();
  // The port is open again; the device has yet to answer.
  void notePortBack();
  // No device, or the link ended: the record no longer holds the device's settings.
  void noteNoDevice();
  // A poll turn ended; `failedBlocks` the blocks it could not read. When
  // `readingsRead`, the readings of the decode that follows are kept.
  void noteTurn(std::vector<int> failedBlocks, bool readingsRead, uint8_t device = 0);

  // --- the device thread's pause ---
  // Sleeps up to `timeout`; returns early when a write or a request is
  // queued, or stop is asked.
  void waitForWork(std::chrono::milliseconds timeout);
  // What would end waitForWork early is there now.
  bool workWaiting() const;
  // Sleeps the whole `timeout` unless stop is asked.
  void pause(std::chrono::milliseconds timeout);
  void requestStop();
  bool stopRequested() const;

  // --- the device thread's heartbeat, which the service watchdog reads ---
  // Called each time round the thread's loops, waiting ones included.
  void beat();
  // Moves while the device thread goes round; compare two readings.
  uint64_t beats() const;
  // Tests only: while held, beat() blocks (until released or stop is asked).
  void holdBeats(bool held);

 private:
  mutable std::mutex mutex_;
  // Wakes the device thread for a request, a write, stop or a released beat.
  std::condition_variable wake_;
  // Wakes those who wait for a write's fate or a decode.
  std::condition_variable progress_;
  // 0 for the default device and its own id; else the id. The book of a
  // device; nullptr for one not polled.
  uint8_t deviceKey(uint8_t device) const;
  DeviceBook* bookOf(uint8_t device);
  const DeviceBook* bookOf(uint8_t device) const;
  DeviceStatus statusLocked(const DeviceBook& book, uint8_t key) const;
  bool workWaitingLocked() const;

  DeviceBook own_;
  std::map<uint8_t, DeviceBook> others_;
  // Aliases of the default device's book, as the calls without a device use it.
  DeviceRecord& record_ = own_.record;
  DeviceStatusBook& status_ = own_.status;
  LinkTracker& link_ = own_.link;
  LineParameters serialParameters_;
  DeviceRequests requests_;
  WriteQueue writes_;
  WriteLedger ledger_;
  LineJobs jobs_;
  // Read without the lock: the watchdog only compares two readings.
  std::atomic<uint64_t> beats_{0};
};

}  // namespace zol
