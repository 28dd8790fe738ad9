/*
 * Keeps per-row request statistics for the serial line under one mutex. count() tallies each
 * outcome and, for timed replies, files the time into a histogram of roughly 2 % wide bins.
 * snapshot() copies the counts and derives each row's 95th-percentile reply time from that
 * histogram. reset() clears every row and restamps the start time, so snapshots after it count
 * from that moment.
 */
#include "device/line_health.h"

#include <cmath>

#include "base/unix_time.h"

namespace zol {
namespace {

// The log of the 2 % growth factor: dividing a log ratio by it gives a count of 2 % steps.
const double kGrowth = std::log(1.02);

}  // namespace

LineHealth::LineHealth() : sinceMs_(unixMsNow()) {}

// Bin 0 holds times under 100 µs, and bin b ≥ 1 holds times from 100·1.02^(b-1) up to 100·1.02^b.
// For example, 200 µs gives ln 2 / ln 1.02 ≈ 35.0 steps, so it lands in bin 36. Times past the
// last edge are clamped into the final bin.
size_t LineHealth::binOf(int64_t us) {
  if (us < kFirstBinUs) return 0;
  const double steps = std::log(static_cast<double>(us) / kFirstBinUs) / kGrowth;
  const size_t bin = 1 + static_cast<size_t>(steps);
  return bin < kBins ? bin : kBins - 1;
}

// The bin's upper edge, 100·1.02^bin rounded up. Bin 36 gives 204 µs, so a p95 taken from it
// overstates the true value by less than one bin width.
int64_t LineHealth::upperEdgeOf(size_t bin) {
  return static_cast<int64_t>(
      std::ceil(kFirstBinUs * std::exp(kGrowth * static_cast<double>(bin))));
}

void LineHealth::count(size_t row, LinkOutcome outcome,
                       std::optional<std::chrono::microseconds> replyTime) {
  // A row outside the table is dropped without a count.
  if (row >= kRows) return;
  std::lock_guard lock(mutex_);
  Row& r = rows_[row];
  LineCounts& c = r.counts;
  ++c.requests;
  switch (outcome) {
    case LinkOutcome::kGood:
      ++c.good;
      break;
    case LinkOutcome::kTimeout:
      ++c.timeouts;
      break;
    case LinkOutcome::kCrcError:
      ++c.crcErrors;
      break;
    case LinkOutcome::kException:
      ++c.exceptions;
      break;
    case LinkOutcome::kWrongId:
      ++c.wrongId;
      break;
    case LinkOutcome::kWrongFunction:
      ++c.wrongFunction;
      break;
    case LinkOutcome::kWrongCount:
      ++c.wrongCount;
      break;
    case LinkOutcome::kWrongEcho:
      ++c.wrongEcho;
      break;
    case LinkOutcome::kPortError:
      ++c.portErrors;
      break;
  }
  // Only replies that carry a time add to the sum and the histogram, so the mean is replyTimeSumUs
  // / timedReplies, not divided by requests.
  if (replyTime) {
    const int64_t us = replyTime->count();
    c.lastReplyUs = us;
    ++c.timedReplies;
    c.replyTimeSumUs += us;
    ++r.histogram[binOf(us)];
  }
}

LineHealth::Snapshot LineHealth::snapshot() const {
  Snapshot out;
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < kRows; ++i) {
    const Row& r = rows_[i];
    out[i] = r.counts;
    if (r.counts.timedReplies == 0) continue;
    // The smallest bin below which at least 95 % of the replies lie.
    const uint64_t wanted = (r.counts.timedReplies * 95 + 99) / 100;
    uint64_t seen = 0;
    for (size_t bin = 0; bin < kBins; ++bin) {
      seen += r.histogram[bin];
      if (seen >= wanted) {
        out[i].p95ReplyUs = upperEdgeOf(bin);
        break;
      }
    }
  }
  return out;
}

void LineHealth::reset() {
  std::lock_guard lock(mutex_);
  // Counts and histograms are cleared together under the lock, so a snapshot never pairs new
  // counts with an old histogram.
  rows_ = {};
  sinceMs_ = unixMsNow();
}

int64_t LineHealth::since() const {
  std::lock_guard lock(mutex_);
  return sinceMs_;
}

const char* lineRowName(size_t row) {
  static constexpr std::array<const char*, LineHealth::kRows> kNames{
      "0 register",    "10 register",   "SET_100_116",   "SET_120_125",   "SET_1000_1001",
      "SET_1003",      "SET_1011",      "SET_1013",      "SET_1006",      "SET_2000_2006",
      "SET_2015_2021", "SET_2030_2036", "SET_2200_2206", "SET_2215_2221", "SET_2230_2236",
      "SET_3000_3002", "write",         "version"};
  return row < kNames.size() ? kNames[row] : "";
}

}  // namespace zol
