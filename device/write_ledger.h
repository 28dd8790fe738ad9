// What became of every settings change, whoever sent it (the site, MQTT, a
// parameter file): refused with the reason, or queued, then written (the
// device echoed it) or failed with the link's message, and then confirmed or
// kept (the device shows another value) by the first poll after the echo
// that read its register. This is the one place that settles a change.
// Entries are kept by age, so that a page that polls now and then, or a
// restore of many keys, never loses the fate of a change made minutes ago.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "device/data_zol.h"
#include "device/setting_write.h"
#include "device/settings_table.h"

namespace zol {

enum class WriteFate { kQueued, kRefused, kWritten, kFailed, kConfirmed, kKept };

// "queued", "refused", "written", "failed", "confirmed", "kept".
const char* writeFateName(WriteFate fate);

// No later fate follows: refused, failed, confirmed or kept.
bool isSettled(WriteFate fate);

enum class WriteSource { kSite, kMqtt, kFile };

// "site", "mqtt", "file".
const char* writeSourceName(WriteSource source);

struct WriteEntry {
  uint64_t id = 0;
  uint8_t device = 0;  // as in WriteRequest: 0 is the default device
  const SettingField* row = nullptr;
  int set = kNoDisplaySet;  // the display set whose register was written, for a display key
  int32_t registerNumber = 0;
  WriteSource source = WriteSource::kSite;
  int64_t value = 0;  // what was asked, as the settings reply shows it
  int64_t shown = 0;  // what the device shows once it has taken the write
  WriteFate fate = WriteFate::kQueued;
  std::string message;                 // why it was refused or failed
  std::optional<int64_t> deviceValue;  // what a later poll showed instead
  int64_t atMs = 0;                    // Unix time of the last change of fate
};

class WriteLedger {
 public:
  // Settled entries younger than this are kept, up to kMaxEntries.
  static constexpr std::chrono::minutes kKeptFor{10};
  static constexpr size_t kMaxEntries = 2048;

  // A new entry for `write` going to `registerNumber`, queued or refused
  // (`refusal` not empty); its id, numbered from 1.
  uint64_t add(const SettingWrite& write, int set, int32_t registerNumber, WriteSource source,
               const std::string& refusal, int64_t nowMs, uint8_t device = 0);
  // A queued write was taken back before it went out.
  void refuse(uint64_t id, const std::string& reason, int64_t nowMs);
  // The device echoed the write, or did not (`message` says why).
  void finish(uint64_t id, bool answered, const std::string& message, int64_t nowMs);
  // A poll of `device` was decoded into `record`; `unreadBlocks` are the
  // blocks it did not read. Every written entry of that device whose
  // register was read is settled.
  void decoded(const DATA_ZOL& record, const std::vector<int>& unreadBlocks, int64_t nowMs,
               uint8_t device = 0);
  // A write to `registerNumber` of `device` is queued or written and not yet settled.
  bool pending(int32_t registerNumber, uint8_t device = 0) const;

  const WriteEntry* find(uint64_t id) const;
  std::vector<WriteEntry> entries() const { return {entries_.begin(), entries_.end()}; }

 private:
  WriteEntry* findToChange(uint64_t id);
  void prune(int64_t nowMs);

  std::deque<WriteEntry> entries_;  // by id
  uint64_t nextId_ = 1;
};

}  // namespace zol
