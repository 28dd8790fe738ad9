#include "params/apply.h"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;

// The record takes the file's value at once, as a single change does; the
// next decode shows what the device holds.
void showInRecord(const SettingChange& change, DATA_ZOL& record) {
  const SettingField& row = *change.row;
  if (change.set == kNoDisplaySet) {
    row.member.setNumber(record, change.expected);
    return;
  }
  DisplaySet& set = change.set == 1   ? record.displaySet1
                    : change.set == 2 ? record.displaySet2
                                      : record.displaySet0;
  row.inSet.setNumber(set, change.expected);
  if (displaySetIndex(record.display_mode) == static_cast<size_t>(change.set)) {
    row.member.setNumber(record, change.expected);
  }
}

struct InFlight {
  size_t index;
  uint64_t ticket;
};

}  // namespace

const char* applyOutcomeName(ApplyOutcome outcome) {
  switch (outcome) {
    case ApplyOutcome::kConfirmed:
      return "confirmed";
    case ApplyOutcome::kKept:
      return "kept another value";
    case ApplyOutcome::kFailed:
      break;
  }
  return "failed";
}

std::string ApplyReport::summary() const {
  return std::to_string(results.size()) + (results.size() == 1 ? " key" : " keys") +
         " written: " + std::to_string(confirmed) + " confirmed, " + std::to_string(kept) +
         " kept another value, " + std::to_string(failed) + " failed";
}

ApplyReport applySettingChanges(DeviceState& state, const std::vector<SettingChange>& changes,
                                const ApplyTimings& timings,
                                const std::function<void(const ApplyProgress&)>& progress) {
  ApplyReport report;
  for (const SettingChange& change : changes) {
    report.results.push_back({change, ApplyOutcome::kFailed, false, 0, "not sent"});
  }
  ApplyProgress shown{0, changes.size(), false};
  const auto tell = [&] {
    if (progress) progress(shown);
  };
  tell();

  // Writes go into the queue as far as it has room; each outcome frees a place.
  std::deque<InFlight> inFlight;
  std::vector<bool> answered(changes.size(), false);
  size_t next = 0;
  size_t unansweredInARow = 0;
  bool deviceGone = false;
  uint64_t decodesBeforeLastWrite = 0;
  std::string giveUpReason;
  while (next < changes.size() || !inFlight.empty()) {
    while (next < changes.size() && giveUpReason.empty()) {
      const SettingChange& change = changes[next];
      const std::optional<uint64_t> ticket =
          state.submitTrackedWrite([&change](DATA_ZOL& record) { showInRecord(change, record); },
                                   WriteRequest{change.registerNumber, change.written, 0});
      if (!ticket) break;
      inFlight.push_back({next++, *ticket});
    }
    if (inFlight.empty()) {
      if (giveUpReason.empty()) giveUpReason = "not sent: the write queue stayed full";
      break;
    }
    const InFlight oldest = inFlight.front();
    inFlight.pop_front();
    AppliedChange& result = report.results[oldest.index];
    std::optional<WriteOutcome> outcome =
        state.waitForWriteOutcome(oldest.ticket, Clock::now() + timings.writeWait);
    // Still queued, it never goes out; taken by the thread meanwhile, it ends with an outcome.
    if (!outcome && !state.cancelWrite(oldest.ticket)) {
      outcome = state.waitForWriteOutcome(oldest.ticket, Clock::now() + timings.writeWait);
    }
    if (!outcome) {
      result.reason = "not sent: the device was not reachable in time";
      if (giveUpReason.empty()) giveUpReason = result.reason;
    } else if (outcome->answered) {
      answered[oldest.index] = true;
      result.reason.clear();
      unansweredInARow = 0;
      decodesBeforeLastWrite = outcome->decodesBefore;
    } else {
      result.reason = "the device did not answer the write or refused it";
      if (++unansweredInARow >= timings.unansweredInARow && giveUpReason.empty()) {
        deviceGone = true;
        giveUpReason = "not sent: the device stopped answering";
      }
    }
    ++shown.done;
    tell();
    if (!giveUpReason.empty()) {
      // What is still queued is taken back; a write already taken is waited for.
      // Everything still queued is taken back first: waiting for the write the
      // thread holds now would give it time to take the next one.
      std::vector<InFlight> taken;
      for (const InFlight& rest : inFlight) {
        report.results[rest.index].reason = giveUpReason;
        if (!state.cancelWrite(rest.ticket)) taken.push_back(rest);
      }
      for (const InFlight& rest : taken) {
        AppliedChange& late = report.results[rest.index];
        const auto outcome =
            state.waitForWriteOutcome(rest.ticket, Clock::now() + timings.writeWait);
        if (outcome && outcome->answered) {
          answered[rest.index] = true;
          late.reason.clear();
          decodesBeforeLastWrite = outcome->decodesBefore;
        } else if (outcome) {
          late.reason = "the device did not answer the write or refused it";
        }
      }
      inFlight.clear();
      for (size_t k = next; k < changes.size(); ++k) report.results[k].reason = giveUpReason;
      next = changes.size();
    }
  }

  // A decode of a whole poll made after the last answered write is the device's word.
  std::optional<DATA_ZOL> readBack;
  bool anyAnswered = false;
  for (const bool a : answered) anyAnswered = anyAnswered || a;
  if (anyAnswered && !deviceGone) {
    shown.readingBack = true;
    tell();
    const Clock::time_point deadline = Clock::now() + timings.readBackWait;
    uint64_t after = decodesBeforeLastWrite;
    state.requestPoll();
    while (const std::optional<DecodeMark> mark = state.waitForDecode(after, deadline)) {
      if (mark->complete) {
        readBack = state.decodedRecord();
        break;
      }
      // A poll in which the device answered nothing will not be followed by better.
      if (state.status().silentPolls > 0) break;
      after = mark->count;
      state.requestPoll();
    }
  }

  for (size_t k = 0; k < changes.size(); ++k) {
    AppliedChange& result = report.results[k];
    if (answered[k] && readBack) {
      result.readBack = true;
      result.shown = deviceValueOf(result.change, *readBack);
      result.outcome =
          result.shown == result.change.expected ? ApplyOutcome::kConfirmed : ApplyOutcome::kKept;
    } else if (answered[k]) {
      result.reason = "written, but the device could not be read back";
    }
    switch (result.outcome) {
      case ApplyOutcome::kConfirmed:
        ++report.confirmed;
        break;
      case ApplyOutcome::kKept:
        ++report.kept;
        break;
      case ApplyOutcome::kFailed:
        ++report.failed;
        break;
    }
  }
  return report;
}

}  // namespace zol
