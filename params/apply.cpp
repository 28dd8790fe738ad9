/*
 * Writes a list of setting changes to one device through DeviceState's write queue and reports
 * each change's outcome. writeChanges keeps the queue as full as it allows and waits on the oldest
 * in-flight write. On a timeout, a refusal or a run of unanswered writes it cancels the rest and
 * gives every remaining change one give-up reason. If any write was answered and the device is not
 * judged gone, it then requests polls. It stops once the ledger has confirmed or kept each written
 * key, the deadline passes, or a poll goes silent. applySettingChanges drops the line keys not
 * included and runs writeChanges on the rest. It then puts kLeftOut results back in their original
 * places.
 */
#include "params/apply.h"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUnanswered = "the device did not answer the write or refused it";

SettingWrite writeOf(const SettingChange& change) {
  // The expected and written values are narrowed to int32_t here.
  return {change.row,
          change.set,
          {static_cast<int32_t>(change.expected), static_cast<int32_t>(change.written)}};
}

bool leftTheQueue(WriteFate fate) {
  // This serves as the predicate for waitForFate: any fate but kQueued ends the wait.
  return fate != WriteFate::kQueued;
}

bool answered(WriteFate fate) {
  // kRefused, kFailed and kQueued do not count as answered.
  return fate == WriteFate::kWritten || fate == WriteFate::kConfirmed || fate == WriteFate::kKept;
}

bool confirmedOrKept(WriteFate fate) {
  return fate == WriteFate::kConfirmed || fate == WriteFate::kKept;
}

struct InFlight {
  size_t index;
  uint64_t id;
};

}  // namespace

const char* applyOutcomeName(ApplyOutcome outcome) {
  switch (outcome) {
    case ApplyOutcome::kConfirmed:
      return "confirmed";
    case ApplyOutcome::kKept:
      return "kept another value";
    case ApplyOutcome::kLeftOut:
      return "left out";
    case ApplyOutcome::kFailed:
      break;
  }
  return "failed";
}

std::string ApplyReport::summary() const {
  // For example, 4 results with 1 left out give "3 keys written: ...; 1 left out".
  const size_t written = results.size() - leftOut;
  std::string text = std::to_string(written) + (written == 1 ? " key" : " keys") +
                     " written: " + std::to_string(confirmed) + " confirmed, " +
                     std::to_string(kept) + " kept another value, " + std::to_string(failed) +
                     " failed";
  if (leftOut > 0) text += "; " + std::to_string(leftOut) + " left out";
  return text;
}

namespace {

ApplyReport writeChanges(DeviceState& state, const std::vector<SettingChange>& changes,
                         const ApplyTimings& timings,
                         const std::function<void(const ApplyProgress&)>& progress,
                         uint8_t device) {
  ApplyReport report;
  for (const SettingChange& change : changes) {
    // Every result starts as failed and "not sent", so a change that is never submitted keeps that
    // outcome.
    report.results.push_back({change, ApplyOutcome::kFailed, false, 0, "not sent"});
  }
  ApplyProgress shown{0, changes.size(), false};
  const auto tell = [&] {
    if (progress) progress(shown);
  };
  tell();

  // Writes go into the queue as far as it has room; each fate frees a place.
  std::deque<InFlight> inFlight;
  std::vector<uint64_t> ids(changes.size(), 0);
  std::vector<bool> written(changes.size(), false);
  size_t next = 0;
  size_t unansweredInARow = 0;
  bool deviceGone = false;
  std::string giveUpReason;
  // The fate of a change that has left the queue, or none at the deadline.
  const auto waitOut = [&](uint64_t id) {
    return state.waitForFate(id, leftTheQueue, Clock::now() + timings.writeWait);
  };
  while (next < changes.size() || !inFlight.empty()) {
    // Submission stops at the first write the queue does not accept and never resumes once a
    // give-up reason is set.
    while (next < changes.size() && giveUpReason.empty() &&
           state.queuedWrites() < DeviceState::kWriteQueueCapacity) {
      const SubmittedWrite submitted =
          state.submitWrite(writeOf(changes[next]), WriteSource::kFile, false, device);
      if (submitted.result != SubmitResult::kQueued) break;
      ids[next] = submitted.id;
      inFlight.push_back({next++, submitted.id});
    }
    // Nothing in flight here means nothing could be queued, so the loop ends and every change not
    // yet sent keeps "not sent".
    if (inFlight.empty()) {
      if (giveUpReason.empty()) giveUpReason = "not sent: the write queue stayed full";
      break;
    }
    const InFlight oldest = inFlight.front();
    inFlight.pop_front();
    AppliedChange& result = report.results[oldest.index];
    std::optional<WriteEntry> entry = waitOut(oldest.id);
    // Still queued, it never goes out; taken by the thread meanwhile, it gets its fate.
    if (entry && entry->fate == WriteFate::kQueued &&
        !state.cancelWrite(oldest.id, "not sent: the device was not reachable in time")) {
      entry = waitOut(oldest.id);
    }
    // A refusal counts like a timeout: it sets the give-up reason, which stops everything after
    // it.
    if (!entry || !leftTheQueue(entry->fate) || entry->fate == WriteFate::kRefused) {
      result.reason = "not sent: the device was not reachable in time";
      if (giveUpReason.empty()) giveUpReason = result.reason;
    } else if (answered(entry->fate)) {
      written[oldest.index] = true;
      result.reason.clear();
      unansweredInARow = 0;
    } else {
      result.reason = kUnanswered;
      // With the default of 3, three unanswered writes in a row mark the device as gone. That also
      // skips the read-back phase.
      if (++unansweredInARow >= timings.unansweredInARow && giveUpReason.empty()) {
        deviceGone = true;
        giveUpReason = "not sent: the device stopped answering";
      }
    }
    ++shown.done;
    tell();
    if (!giveUpReason.empty()) {
      // Everything still queued is taken back first: waiting for the write the
      // thread holds now would give it time to take the next one.
      std::vector<InFlight> taken;
      for (const InFlight& rest : inFlight) {
        report.results[rest.index].reason = giveUpReason;
        // A failed cancel means the thread holds that write, so its fate is collected only after
        // every other cancel has been tried.
        if (!state.cancelWrite(rest.id, giveUpReason)) taken.push_back(rest);
      }
      for (const InFlight& rest : taken) {
        const std::optional<WriteEntry> late = waitOut(rest.id);
        if (late && answered(late->fate)) {
          written[rest.index] = true;
          report.results[rest.index].reason.clear();
        } else if (late && late->fate == WriteFate::kFailed) {
          report.results[rest.index].reason = kUnanswered;
        }
      }
      inFlight.clear();
      // Changes never submitted get the give-up reason; `next` jumps to the end so the outer loop
      // can finish.
      for (size_t k = next; k < changes.size(); ++k) report.results[k].reason = giveUpReason;
      next = changes.size();
    }
  }

  // The ledger settles each written key by the first poll after its echo
  // that read its register; polls are asked for until every one is settled.
  const auto allSettled = [&] {
    for (size_t k = 0; k < changes.size(); ++k) {
      if (!written[k]) continue;
      const std::optional<WriteEntry> entry = state.writeEntry(ids[k]);
      // A key the ledger no longer knows counts as settled, so the loop does not wait on it.
      if (entry && !confirmedOrKept(entry->fate)) return false;
    }
    return true;
  };
  bool anyWritten = false;
  for (const bool w : written) anyWritten = anyWritten || w;
  if (anyWritten && !deviceGone) {
    shown.readingBack = true;
    tell();
    const Clock::time_point deadline = Clock::now() + timings.readBackWait;
    while (!allSettled()) {
      // The decode count is read before requesting the poll, so waitForDecode returns only for a
      // decode newer than this request.
      const uint64_t seen = state.lastDecode(device).count;
      state.requestPoll();
      if (!state.waitForDecode(seen, deadline, device)) break;
      // A poll in which the device answered nothing will not be followed by better.
      const std::optional<DeviceStatus> status = state.statusOf(device);
      if (!status || status->silentPolls > 0) break;
    }
  }

  for (size_t k = 0; k < changes.size(); ++k) {
    AppliedChange& result = report.results[k];
    const std::optional<WriteEntry> entry =
        written[k] ? state.writeEntry(ids[k]) : std::optional<WriteEntry>{};
    if (entry && confirmedOrKept(entry->fate)) {
      result.readBack = true;
      // The device's own value is preferred; otherwise the ledger's shown value is used.
      result.shown = entry->deviceValue.value_or(entry->shown);
      result.outcome =
          entry->fate == WriteFate::kConfirmed ? ApplyOutcome::kConfirmed : ApplyOutcome::kKept;
    } else if (written[k]) {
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
      case ApplyOutcome::kLeftOut:
        break;  // never among the changes written
    }
  }
  return report;
}

}  // namespace

ApplyReport applySettingChanges(DeviceState& state, const std::vector<SettingChange>& changes,
                                const LineKeys& include, const ApplyTimings& timings,
                                const std::function<void(const ApplyProgress&)>& progress,
                                uint8_t device) {
  std::vector<SettingChange> toWrite;
  for (const SettingChange& change : changes) {
    if (include.writes(change.row->key)) toWrite.push_back(change);
  }
  ApplyReport report = writeChanges(state, toWrite, timings, progress, device);
  // With nothing left out, writeChanges' results are already in the order of `changes`.
  if (toWrite.size() == changes.size()) return report;

  // The results in the order of `changes`, those left out among them.
  std::vector<AppliedChange> results = std::move(report.results);
  report.results.clear();
  size_t next = 0;
  for (const SettingChange& change : changes) {
    if (include.writes(change.row->key)) {
      // toWrite keeps the order of `changes`, so `next` walks the written results in step.
      report.results.push_back(std::move(results[next++]));
    } else {
      report.results.push_back(
          {change, ApplyOutcome::kLeftOut, false, 0, std::string(kLeftOutReason)});
      ++report.leftOut;
    }
  }
  return report;
}

}  // namespace zol
