#include "device/write_ledger.h"

#include <algorithm>

#include "device/register_image.h"

namespace zol {

const char* writeFateName(WriteFate fate) {
  switch (fate) {
    case WriteFate::kQueued:
      return "queued";
    case WriteFate::kWritten:
      return "written";
    case WriteFate::kFailed:
      return "failed";
    case WriteFate::kConfirmed:
      return "confirmed";
    case WriteFate::kKept:
      return "kept";
  }
  return "queued";
}

uint64_t WriteLedger::add(const SettingField& row, int set, int64_t value, int32_t written,
                          int64_t nowMs) {
  if (entries_.size() == kKept) entries_.pop_front();
  WriteEntry entry;
  entry.id = nextId_++;
  entry.row = &row;
  entry.set = set;
  entry.value = value;
  // The link sends the low 16 bits; the poll decodes them by the row's rule.
  entry.shown = decodeRegisterValue(row.decode, static_cast<uint16_t>(written));
  entry.atMs = nowMs;
  entries_.push_back(entry);
  return entry.id;
}

WriteEntry* WriteLedger::find(uint64_t id) {
  for (WriteEntry& entry : entries_) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

void WriteLedger::finish(uint64_t id, bool answered, const std::string& message, int64_t nowMs) {
  WriteEntry* entry = find(id);
  if (entry == nullptr || entry->fate != WriteFate::kQueued) return;
  entry->fate = answered ? WriteFate::kWritten : WriteFate::kFailed;
  if (!answered) entry->message = message;
  entry->atMs = nowMs;
}

namespace {

// True when the poll read the register that `entry`'s value is decoded from.
bool readBack(const WriteEntry& entry, const std::vector<int>& failedBlocks) {
  const int32_t source = entry.row->sourceRegister(entry.set == kNoSet ? 0 : entry.set);
  for (size_t i = 0; i < kRegisterBlocks.size(); ++i) {
    const RegisterBlock& block = kRegisterBlocks[i];
    if (block.functionCode != entry.row->function || source < block.firstRegister ||
        source >= block.firstRegister + block.count) {
      continue;
    }
    return std::find(failedBlocks.begin(), failedBlocks.end(), static_cast<int>(i)) ==
           failedBlocks.end();
  }
  return false;  // not polled at all: nothing can settle it
}

}  // namespace

void WriteLedger::decoded(const DATA_ZOL& record, const std::vector<int>& failedBlocks,
                          int64_t nowMs) {
  for (WriteEntry& entry : entries_) {
    if (entry.fate != WriteFate::kWritten || !readBack(entry, failedBlocks)) continue;
    const int64_t now = entry.set == kNoSet
                            ? entry.row->member.number(record)
                            : entry.row->inSet.number(displaySetOf(record, entry.set));
    if (now == entry.shown) {
      entry.fate = WriteFate::kConfirmed;
    } else {
      entry.fate = WriteFate::kKept;
      entry.deviceValue = now;
    }
    entry.atMs = nowMs;
  }
}

}  // namespace zol
