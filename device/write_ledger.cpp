/*
 * Keeps a ledger of setting writes in a deque ordered by id, updated in place. add() files each
 * write as queued or refused. refuse() and finish() move only queued entries on. decoded() settles
 * written entries against a poll that read their register. atMs marks each change of fate, which
 * prune() uses, on every add(), to drop old settled entries and, at the bound, one more.
 */
#include "device/write_ledger.h"

#include <algorithm>
#include <utility>

#include "device/register_image.h"

namespace zol {

const char* writeFateName(WriteFate fate) {
  switch (fate) {
    case WriteFate::kQueued:
      return "queued";
    case WriteFate::kRefused:
      return "refused";
    case WriteFate::kWritten:
      return "written";
    case WriteFate::kFailed:
      return "failed";
    case WriteFate::kConfirmed:
      return "confirmed";
    case WriteFate::kKept:
      return "kept";
  }
  // Reached only for a value outside the enum.
  return "queued";
}

bool isSettled(WriteFate fate) {
  // kQueued and kWritten are the fates that still wait for a later step.
  return fate != WriteFate::kQueued && fate != WriteFate::kWritten;
}

const char* writeSourceName(WriteSource source) {
  switch (source) {
    case WriteSource::kSite:
      return "site";
    case WriteSource::kMqtt:
      return "mqtt";
    case WriteSource::kFile:
      return "file";
  }
  return "site";
}

uint64_t WriteLedger::add(const SettingWrite& write, int set, int32_t registerNumber,
                          WriteSource source, const std::string& refusal, int64_t nowMs,
                          uint8_t device) {
  // Pruning before the push holds the deque at kMaxEntries whenever a settled entry can be
  // dropped.
  prune(nowMs);
  WriteEntry entry;
  // Ids start at 1 and only grow, so the deque stays sorted for find()'s binary search.
  entry.id = nextId_++;
  entry.device = device;
  entry.row = write.row;
  entry.set = set;
  entry.registerNumber = registerNumber;
  entry.source = source;
  entry.value = write.value.field;
  // decoded() compares the polled value with `shown`, not with `value`.
  entry.shown = shownValue(write);
  // A refused entry is settled at once: it never counts as pending, and prune() may drop it.
  if (!refusal.empty()) {
    entry.fate = WriteFate::kRefused;
    entry.message = refusal;
  }
  entry.atMs = nowMs;
  entries_.push_back(entry);
  return entry.id;
}

void WriteLedger::prune(int64_t nowMs) {
  // With kKeptFor at 10 minutes and nowMs at 1,000,000, oldest is 400,000: a settled entry last
  // changed at 399,999 is dropped.
  const int64_t oldest = nowMs - std::chrono::milliseconds(kKeptFor).count();
  std::erase_if(entries_,
                [&](const WriteEntry& e) { return isSettled(e.fate) && e.atMs < oldest; });
  if (entries_.size() < kMaxEntries) return;
  // Past the bound, refusals go first, then the oldest settled; an entry
  // still under way (at most the queue's length and the writes a poll has
  // yet to read) always stays.
  for (const bool refusedOnly : {true, false}) {
    // The first pass takes the lowest-id refusal, the second the lowest-id settled entry of any
    // fate.
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const WriteEntry& e) {
      return refusedOnly ? e.fate == WriteFate::kRefused : isSettled(e.fate);
    });
    if (it != entries_.end()) {
      entries_.erase(it);
      return;
    }
  }
}

const WriteEntry* WriteLedger::find(uint64_t id) const {
  // Ids grow along the deque.
  const auto it =
      std::lower_bound(entries_.begin(), entries_.end(), id,
                       [](const WriteEntry& e, uint64_t wanted) { return e.id < wanted; });
  // lower_bound stops at the first id not below the wanted one; only an exact match counts, so a
  // pruned id gives null.
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

WriteEntry* WriteLedger::findToChange(uint64_t id) {
  // Reuses the const search; the entry it returns lives in this object's own deque.
  return const_cast<WriteEntry*>(std::as_const(*this).find(id));
}

void WriteLedger::refuse(uint64_t id, const std::string& reason, int64_t nowMs) {
  WriteEntry* entry = findToChange(id);
  // A second call, or one for an entry already written, settled or pruned, changes nothing.
  if (entry == nullptr || entry->fate != WriteFate::kQueued) return;
  entry->fate = WriteFate::kRefused;
  entry->message = reason;
  entry->atMs = nowMs;
}

void WriteLedger::finish(uint64_t id, bool answered, const std::string& message, int64_t nowMs) {
  WriteEntry* entry = findToChange(id);
  if (entry == nullptr || entry->fate != WriteFate::kQueued) return;
  entry->fate = answered ? WriteFate::kWritten : WriteFate::kFailed;
  // An answered write keeps an empty message.
  if (!answered) entry->message = message;
  entry->atMs = nowMs;
}

bool WriteLedger::pending(int32_t registerNumber, uint8_t device) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const WriteEntry& e) {
    // Refused, failed, confirmed and kept entries of the register do not count.
    return e.device == device && e.registerNumber == registerNumber && !isSettled(e.fate);
  });
}

namespace {

// True when the poll read the register that `entry`'s value is decoded from.
bool readBack(const WriteEntry& entry, const std::vector<int>& unreadBlocks) {
  // A display key passes its own set; any other key passes 0.
  const int32_t source = entry.row->sourceRegister(entry.set == kNoDisplaySet ? 0 : entry.set);
  // The first block with the row's function code whose range holds the register decides, e.g.
  // first 100 and count 20 hold 100 to 119.
  for (size_t i = 0; i < kRegisterBlocks.size(); ++i) {
    const RegisterBlock& block = kRegisterBlocks[i];
    if (block.functionCode != entry.row->function || source < block.firstRegister ||
        source >= block.firstRegister + block.count) {
      continue;
    }
    return std::find(unreadBlocks.begin(), unreadBlocks.end(), static_cast<int>(i)) ==
           unreadBlocks.end();
  }
  return false;  // not polled at all: nothing can settle it
}

}  // namespace

void WriteLedger::decoded(const DATA_ZOL& record, const std::vector<int>& unreadBlocks,
                          int64_t nowMs, uint8_t device) {
  for (WriteEntry& entry : entries_) {
    // Queued entries wait for finish() first, so an entry is never settled by a poll before it was
    // echoed.
    if (entry.device != device || entry.fate != WriteFate::kWritten ||
        !readBack(entry, unreadBlocks)) {
      continue;
    }
    const int64_t now = entry.set == kNoDisplaySet
                            ? entry.row->member.number(record)
                            : entry.row->inSet.number(displaySetOf(record, entry.set));
    // Equal to `shown` confirms; any other value is kept and recorded.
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
