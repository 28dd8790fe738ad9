/*
 * Answers two questions about one device's stored history: its readings summed into buckets of
 * equal width, and every reading in order. queryHistoryBuckets picks a tier (raw readings, minute
 * rows or hour rows) from the bucket width asked for and from whether the raw readings still reach
 * back to the range's start. It then streams that tier's rows inside one read transaction, folds
 * each row into the current bucket, and finishes that bucket's means when the next one starts.
 * forEachHistoryReading pulls pages from HistoryReadingPages until the pages are done or the
 * callback asks to stop.
 */
#include "history/history_query.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "history/history_devices.h"
#include "history/history_file.h"
#include "history/reading_pages.h"

namespace zol {
namespace {

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 86400000;
// Readings come about once a second, slower while a block times out.
constexpr int64_t kReadingGapMs = 10000;

// One table to build buckets from: the resolution it reports, the spacing of its rows in ms, and a
// query that returns the same eleven columns in time order, bound with ?1 from, ?2 to and ?3 the
// device's number.
struct Tier {
  HistoryResolution resolution;
  int64_t stepMs;
  const char* sql;
};

// Columns: t, last, n, min, max, sum (temperature), min, max, sum (humidity), r1, r2.
const Tier kReadings{HistoryResolution::kReading, 1000,
                     "SELECT t, t, 1, temp, temp, temp, hum, hum, hum, r1, r2 FROM raw"
                     " WHERE device = ?3 AND t >= ?1 AND t < ?2 ORDER BY t"};
const Tier kMinutes{HistoryResolution::kMinute, kMinuteMs,
                    "SELECT t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2 FROM minute"
                    " WHERE device = ?3 AND t >= ?1 AND t < ?2 ORDER BY t"};
const Tier kHours{HistoryResolution::kHour, kHourMs,
                  "SELECT t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2 FROM hour"
                  " WHERE device = ?3 AND t >= ?1 AND t < ?2 ORDER BY t"};

// A file of ours holds no sums near the limits; one that does is no reason to overflow.
int64_t addClamped(int64_t a, int64_t b) {
  int64_t sum = 0;
  // __builtin_add_overflow reports whether the true sum fit; when it does not, the result is
  // pinned to the limit that b pushes toward, since a positive b can only overflow upward.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// An exists() error counts as a missing file, so the caller answers with an empty history and
// never creates the file; false with `error` only when the file exists but cannot be opened for
// reading.
bool openReader(const std::filesystem::path& file, SqliteConnection& db, bool& missing,
                std::string& error) {
  std::error_code ec;
  missing = !std::filesystem::exists(file, ec);
  if (missing) return true;
  if (const int r = openHistoryReader(file, db); r != SQLITE_OK) {
    error = "the history cannot be read: " + historyReaderFault(r);
    return false;
  }
  return true;
}

// Running totals of the bucket being built; `last` starts at the minimum so the first row always
// sets the relays.
struct Sums {
  int64_t tsum = 0, hsum = 0, last = std::numeric_limits<int64_t>::min();
};

}  // namespace

const char* historyRangeFault(HistoryRange range) {
  const auto within = [](int64_t t) { return t >= kHistoryEarliestMs && t <= kHistoryLatestMs; };
  // Both ends are checked against the allowed times before their order, and a range whose from
  // equals its to is refused as empty.
  if (!within(range.fromMs)) return "'from' is outside 1970..9999";
  if (!within(range.toMs)) return "'to' is outside 1970..9999";
  if (range.fromMs >= range.toMs) return "'from' must be before 'to'";
  return nullptr;
}

const char* historyResolutionName(HistoryResolution resolution) {
  switch (resolution) {
    case HistoryResolution::kReading:
      return "reading";
    case HistoryResolution::kMinute:
      return "minute";
    case HistoryResolution::kHour:
      return "hour";
  }
  // Reached only for a value outside the enum's three.
  return "reading";
}

bool queryHistoryBuckets(const std::filesystem::path& file, const DeviceKey& device,
                         HistoryRange range, int points, int64_t nowMs, int rawDays,
                         HistoryBuckets& out, std::string& error) {
  out = {};
  if (const char* fault = historyRangeFault(range)) {
    error = fault;
    return false;
  }
  // Within 1970..9999 and 1..2000 points none of these steps can overflow.
  points = std::clamp(points, 1, 1000000);
  const int64_t span = range.toMs - range.fromMs;
  // Rounded up so that `points` buckets cover the whole range: 3,600,000 ms over 7 points gives
  // 514,286 ms, and 7 such buckets reach just past the end instead of stopping short of it.
  const int64_t asked = (span + points - 1) / points;
  // The raw readings serve only when the range starts no earlier than rawDays before now; rawDays
  // is clamped to 0..36500 so its product with kDayMs stays small.
  const bool rawKept = range.fromMs >= nowMs - std::clamp(rawDays, 0, 36500) * kDayMs;
  // An hour or wider reads hour rows; a minute or wider, or a range reaching back past the kept
  // raw readings, reads minute rows; anything else reads raw readings. A week over 2000 points
  // gives 302,400 ms and the minute rows.
  const Tier& tier = asked >= kHourMs                 ? kHours
                     : asked >= kMinuteMs || !rawKept ? kMinutes
                                                      : kReadings;
  // Buckets finer than the rows would leave most of them empty.
  out.widthMs = std::max(asked, tier.resolution == HistoryResolution::kReading ? 1 : tier.stepMs);
  out.resolution = tier.resolution;
  // The spacing beyond which rows count as missing: 10 s for raw readings, otherwise two and a
  // half rows, which is 150,000 ms for minutes and 9,000,000 ms for hours.
  const int64_t rowGap =
      tier.resolution == HistoryResolution::kReading ? kReadingGapMs : tier.stepMs * 5 / 2;
  // A bucket at least as wide as the rows is empty only when no reading came
  // for its whole width; finer ones may miss a reading by chance.
  out.gapMs = std::max(out.widthMs * 3 / 2, rowGap);

  SqliteConnection db;
  bool missing = false;
  if (!openReader(file, db, missing, error)) return false;
  // No file: true, with an empty list but the width, gap and resolution already set.
  if (missing) return true;
  // One read transaction: the device's number and its rows from one moment.
  if (db.exec("BEGIN") != SQLITE_OK) {
    error = "the history cannot be read: " + db.lastError();
    return false;
  }
  std::optional<int64_t> number;
  if (!findHistoryDevice(db, device, number)) {
    error = "the history cannot be read: " + db.lastError();
    return false;
  }
  // A device the file has never numbered has no rows, which is an empty result and not an error.
  if (!number) return true;
  SqliteStatement rows(db, tier.sql);
  if (!rows.ok()) {
    error = "the history cannot be read: " + db.lastError();
    return false;
  }
  rows.bind(1, range.fromMs);
  rows.bind(2, range.toMs);
  rows.bind(3, *number);

  // Points into out.buckets and stays valid only until the next emplace_back, which is why
  // finish() runs before each new bucket is added.
  HistoryBucket* bucket = nullptr;
  int64_t index = -1;
  Sums sums;
  auto finish = [&] {
    if (!bucket) return;
    // The count is floored at 1 so that a row with n of 0 divides by 1 rather than by 0.
    const auto readings = static_cast<double>(std::max<int64_t>(bucket->readings, 1));
    bucket->temperatureMean = static_cast<double>(sums.tsum) / readings;
    bucket->humidityMean = static_cast<double>(sums.hsum) / readings;
  };
  int step = SQLITE_ROW;
  while ((step = rows.step()) == SQLITE_ROW) {
    const int64_t t = rows.integer(0);
    // Rows come ordered by t, so each bucket's rows arrive together and a change of index starts a
    // new bucket; buckets that get no rows are never made. With from at 0 and a width of 60,000, t
    // 125,000 falls in bucket 2, which starts at 120,000.
    const int64_t at = (t - range.fromMs) / out.widthMs;
    const auto tmin = static_cast<int32_t>(rows.integer(3)),
               tmax = static_cast<int32_t>(rows.integer(4)),
               hmin = static_cast<int32_t>(rows.integer(6)),
               hmax = static_cast<int32_t>(rows.integer(7));
    const int64_t n = rows.integer(2), last = rows.integer(1);
    if (at != index) {
      finish();
      index = at;
      HistoryBucket& fresh = out.buckets.emplace_back();
      fresh.timeMs = range.fromMs + at * out.widthMs;
      // The new bucket takes this row's extremes as its first min and max, so the zero defaults
      // never take part in the comparisons below.
      fresh.temperatureMin = tmin;
      fresh.temperatureMax = tmax;
      fresh.humidityMin = hmin;
      fresh.humidityMax = hmax;
      bucket = &fresh;
      sums = {};
    }
    bucket->readings = addClamped(bucket->readings, n);
    bucket->temperatureMin = std::min(bucket->temperatureMin, tmin);
    bucket->temperatureMax = std::max(bucket->temperatureMax, tmax);
    bucket->humidityMin = std::min(bucket->humidityMin, hmin);
    bucket->humidityMax = std::max(bucket->humidityMax, hmax);
    sums.tsum = addClamped(sums.tsum, rows.integer(5));
    sums.hsum = addClamped(sums.hsum, rows.integer(8));
    // The relays follow the row with the newest `last`; with >=, a later row that has the same
    // `last` wins.
    if (last >= sums.last) {
      sums.last = last;
      bucket->relay1 = relayOf(rows.integer(9));
      bucket->relay2 = relayOf(rows.integer(10));
    }
  }
  finish();
  // The bucket in progress is finished before this check, but a step that ends in an error still
  // fails the whole query.
  if (step != SQLITE_DONE) {
    error = "the history cannot be read: " + db.lastError();
    return false;
  }
  return true;
}

bool forEachHistoryReading(const std::filesystem::path& file, const DeviceKey& device,
                           HistoryRange range, const std::function<bool(const Reading&)>& each,
                           std::string& error) {
  HistoryReadingPages pages(file, device, range);
  bool stopped = false;
  while (!pages.done() && !stopped) {
    const bool read = pages.next(
        [&](const Reading& r) {
          // Once `each` returns false, next() still hands over the rest of the page, but it is
          // ignored here and no further page is read.
          if (!stopped) stopped = !each(r);
        },
        error);
    // A failed page ends the walk with `error` as next() set it; readings already passed to `each`
    // stay delivered.
    if (!read) return false;
  }
  return true;
}

}  // namespace zol
