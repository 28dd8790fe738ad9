// Restores the differences of a parameter file on the device: each one
// becomes a change through the same queue and ledger as the site's single
// changes (source "file"), in the order parameterDifferences gives
// (display_mode last). Then it has the device polled until the ledger has
// settled each written key: the device confirmed the value or kept another
// one; otherwise the write failed. Used by the site and by the command line
// alike; it blocks until it is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "device/device_state.h"
#include "params/diff.h"

namespace zol {

// The ledger's confirmed and kept; kFailed for a change refused, failed or
// never settled.
enum class ApplyOutcome { kConfirmed, kKept, kFailed };

// "confirmed", "kept another value", "failed".
const char* applyOutcomeName(ApplyOutcome outcome);

struct AppliedChange {
  SettingChange change;
  ApplyOutcome outcome = ApplyOutcome::kFailed;
  bool readBack = false;  // `shown` holds the device's value after the write
  int64_t shown = 0;
  std::string reason;  // why it failed; empty otherwise
};

struct ApplyReport {
  std::vector<AppliedChange> results;
  size_t confirmed = 0, kept = 0, failed = 0;

  bool allConfirmed() const { return confirmed == results.size(); }
  // "3 keys written: 2 confirmed, 1 kept another value, 0 failed".
  std::string summary() const;
};

struct ApplyProgress {
  size_t done = 0;  // writes the device thread has finished
  size_t total = 0;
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

ApplyReport applySettingChanges(DeviceState& state, const std::vector<SettingChange>& changes,
                                const ApplyTimings& timings,
                                const std::function<void(const ApplyProgress&)>& progress = {});

}  // namespace zol
