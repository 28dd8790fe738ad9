// The health of the serial line: for each block of the poll, for the writes
// and for the version request, how the requests ended and how long the
// replies took, counted since start or since the last reset. The device
// thread counts, the web side reads; one lock guards the counts, held for
// a few additions at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "device/register_image.h"
#include "link/rtu_link.h"

namespace zol {

struct LineCounts {
  uint64_t requests = 0;
  uint64_t good = 0;
  uint64_t timeouts = 0;
  uint64_t crcErrors = 0;
  uint64_t exceptions = 0;
  uint64_t wrongId = 0;
  uint64_t wrongFunction = 0;
  uint64_t wrongCount = 0;
  uint64_t wrongEcho = 0;
  uint64_t portErrors = 0;
  std::optional<int64_t> lastReplyUs;  // the newest reply's time
  std::optional<int64_t> p95ReplyUs;   // within 2 %, of every reply counted
  uint64_t timedReplies = 0;           // replies whose time was taken
  int64_t replyTimeSumUs = 0;          // their times added up

  uint64_t failures() const { return requests - good; }
};

class LineHealth {
 public:
  // One row per block of the poll, in poll order, then the writes, then the version request.
  static constexpr size_t kWriteRow = kRegisterBlocks.size();
  static constexpr size_t kVersionRow = kWriteRow + 1;
  static constexpr size_t kRows = kVersionRow + 1;
  using Snapshot = std::array<LineCounts, kRows>;

  LineHealth();

  void count(size_t row, LinkOutcome outcome, std::optional<std::chrono::microseconds> replyTime);
  Snapshot snapshot() const;
  // Counting starts again from nothing; `since()` becomes now.
  void reset();
  // When counting began, in ms since the epoch.
  int64_t since() const;

  // The reply-time histogram: bin 0 holds replies under kFirstBinUs, each
  // further bin is 2 % wider than the one before, the last one holds the rest.
  static constexpr int64_t kFirstBinUs = 100;
  static constexpr size_t kBins = 700;
  static size_t binOf(int64_t us);
  static int64_t upperEdgeOf(size_t bin);

 private:
  struct Row {
    LineCounts counts;
    std::array<uint32_t, kBins> histogram{};
  };

  mutable std::mutex mutex_;
  std::array<Row, kRows> rows_{};
  int64_t sinceMs_ = 0;
};

// "0 register", "SET_100_116", ..., "write", "version": the row's name for people.
const char* lineRowName(size_t row);

}  // namespace zol
