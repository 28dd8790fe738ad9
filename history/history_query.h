// Questions to the history, each on a read connection of its own: a query
// never waits for the writer (WAL) nor for another query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/device_key.h"
#include "history/reading.h"

namespace zol {

struct HistoryBucket {
  int64_t timeMs = 0;  // the bucket's start
  int64_t readings = 0;
  int32_t temperatureMin = 0, temperatureMax = 0;
  double temperatureMean = 0;
  int32_t humidityMin = 0, humidityMax = 0;
  double humidityMean = 0;
  RelayState relay1 = RelayState::kUnused;  // at the bucket's newest reading
  RelayState relay2 = RelayState::kUnused;
};

// Where the buckets came from: every reading, or the minute or hour rows.
enum class HistoryResolution { kReading, kMinute, kHour };
const char* historyResolutionName(HistoryResolution resolution);

struct HistoryBuckets {
  int64_t widthMs = 0;
  // Two buckets further apart than this have a gap between them: no
  // readings came (the program stopped, the device was gone).
  int64_t gapMs = 0;
  HistoryResolution resolution = HistoryResolution::kReading;
  std::vector<HistoryBucket> buckets;  // the ones with readings, oldest first
};

struct HistoryRange {
  int64_t fromMs = 0;  // inclusive
  int64_t toMs = 0;    // exclusive
};

// The times a range may hold: 1970 to the end of 9999. Within them no
// difference or step of the queries can overflow.
inline constexpr int64_t kHistoryEarliestMs = 0;
inline constexpr int64_t kHistoryLatestMs = 253402300800000;  // 10000-01-01T00:00:00Z

// Null when the range is within those times and not empty; else why not.
const char* historyRangeFault(HistoryRange range);

// Each question is about one device; a device the file holds nothing of has
// an empty history.

// At most `points` equal buckets over the range (fewer when the stored rows
// are coarser than the buckets asked for). The raw readings are used only
// where they are still kept (`rawDays` before `nowMs`). False and `error`
// when the file cannot be read or the range is at fault; a missing file is
// an empty history. Only the buckets are kept in memory, never the rows.
bool queryHistoryBuckets(const std::filesystem::path& file, const DeviceKey& device,
                         HistoryRange range, int points, int64_t nowMs, int rawDays,
                         HistoryBuckets& out, std::string& error);

// Every reading of the range, oldest first: the raw readings, and before
// them, where the raw ones are gone, each minute's mean at the minute's
// start (read by HistoryReadingPages). `each` returns false to stop early.
bool forEachHistoryReading(const std::filesystem::path& file, const DeviceKey& device,
                           HistoryRange range, const std::function<bool(const Reading&)>& each,
                           std::string& error);

}  // namespace zol
