// What became of each settings change the site sent: queued, written (the
// device echoed it), failed, and then confirmed or not by the first whole
// poll after it. The last writes are kept, so that a page that polls now and
// then still learns the fate of the change it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "device/data_zol.h"
#include "device/settings_table.h"

namespace zol {

enum class WriteFate { kQueued, kWritten, kFailed, kConfirmed, kKept };

// "queued", "written", "failed", "confirmed", "kept".
const char* writeFateName(WriteFate fate);

inline constexpr int kNoSet = -1;

struct WriteEntry {
  uint64_t id = 0;
  const SettingField* row = nullptr;
  int set = kNoSet;   // the display set whose register was written, for a display key
  int64_t value = 0;  // what was asked, as the settings reply shows it
  int64_t shown = 0;  // what the device shows once it has taken the write
  WriteFate fate = WriteFate::kQueued;
  std::string message;                 // why it failed
  std::optional<int64_t> deviceValue;  // what a later poll showed instead
  int64_t atMs = 0;                    // Unix time of the last change of fate
};

class WriteLedger {
 public:
  static constexpr size_t kKept = 64;

  // A new entry, queued; its id (numbered from 1).
  uint64_t add(const SettingField& row, int set, int64_t value, int32_t written, int64_t nowMs);
  // The device echoed the write, or did not (`message` says why).
  void finish(uint64_t id, bool answered, const std::string& message, int64_t nowMs);
  // A poll was decoded into `record`; `failedBlocks` are the blocks it could
  // not read. Every written entry whose register was read is settled.
  void decoded(const DATA_ZOL& record, const std::vector<int>& failedBlocks, int64_t nowMs);
  std::vector<WriteEntry> entries() const { return {entries_.begin(), entries_.end()}; }

 private:
  WriteEntry* find(uint64_t id);

  std::deque<WriteEntry> entries_;
  uint64_t nextId_ = 1;
};

}  // namespace zol
