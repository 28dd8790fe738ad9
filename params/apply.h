// Restores the differences of a parameter file on the device: each one
// becomes a change through the same queue and ledger as the site's single
// changes (source "file"), in the order parameterDifferences gives
// (display_mode last). Then it has the device polled until the ledger has
// settled each written key: the device confirmed the value or kept another
// one; otherwise the write failed. The keys of the device's place on the line
// are written only when asked for (params/line_keys.h); the others are left
// out, and reported so. Used by the site and by the command line alike; it
// blocks until it is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "device/device_state.h"
#include "params/diff.h"
#include "params/line_keys.h"

namespace zol {

// The ledger's confirmed and kept; kFailed for a change refused, failed or
// never settled; kLeftOut for a line key not asked for, never sent.
enum class ApplyOutcome { kConfirmed, kKept, kFailed, kLeftOut };

// "confirmed", "kept another value", "failed", "left out".
const char* applyOutcomeName(ApplyOutcome outcome);

struct AppliedChange {
  SettingChange change;
  ApplyOutcome outcome = ApplyOutcome::kFailed;
  bool readBack = false;  // `shown` holds the device's value after the write
  int64_t shown = 0;
  std::string reason;  // why it failed or was left out; empty otherwise
};

struct ApplyReport {
  std::vector<AppliedChange> results;  // in the order of the changes given
  size_t confirmed = 0, kept = 0, failed = 0, leftOut = 0;

  // Every key written was confirmed (those left out were not to be written).
  bool allConfirmed() const { return confirmed + leftOut == results.size(); }
  // "3 keys written: 2 confirmed, 1 kept another value, 0 failed", and
  // "; 1 left out" when a line key was.
  std::string summary() const;
};

struct ApplyProgress {
  size_t done = 0;   // writes the device thread has finished
  size_t total = 0;  // the writes, those left out not counted
  bool readingBack = false;
};

struct ApplyTimings {
  // How long one write may take to come out of the queue and be answered.
  std::chrono::milliseconds writeWait{40000};
  // How long the read-back may take, polls that missed a block included.
  std::chrono::milliseconds readBackWait{40000};
  // Writes unanswered in a row after which the device counts as gone and
  // the rest are not sent.
  size_t unansweredInARow = 3;
};

// Writes `changes` but the line keys `include` does not hold, to `device`
// (as DeviceState names it: 0 is the default device).
ApplyReport applySettingChanges(DeviceState& state, const std::vector<SettingChange>& changes,
                                const LineKeys& include, const ApplyTimings& timings,
                                const std::function<void(const ApplyProgress&)>& progress = {},
                                uint8_t device = 0);

}  // namespace zol
