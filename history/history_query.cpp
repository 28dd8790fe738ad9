#include "history/history_query.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "history/history_file.h"

namespace zol {
namespace {

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 86400000;
// Readings come about once a second, slower while a block times out.
constexpr int64_t kReadingGapMs = 10000;

struct Tier {
  HistoryResolution resolution;
  int64_t stepMs;
  const char* sql;
};

// Columns: t, last, n, min, max, sum (temperature), min, max, sum (humidity), r1, r2.
const Tier kReadings{HistoryResolution::kReading, 1000,
                     "SELECT t, t, 1, temp, temp, temp, hum, hum, hum, r1, r2 FROM raw"
                     " WHERE t >= ?1 AND t < ?2 ORDER BY t"};
const Tier kMinutes{HistoryResolution::kMinute, kMinuteMs,
                    "SELECT t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2 FROM minute"
                    " WHERE t >= ?1 AND t < ?2 ORDER BY t"};
const Tier kHours{HistoryResolution::kHour, kHourMs,
                  "SELECT t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2 FROM hour"
                  " WHERE t >= ?1 AND t < ?2 ORDER BY t"};

RelayState relayOf(int64_t value) {
  return value > 0 ? RelayState::kOn : value == 0 ? RelayState::kOff : RelayState::kUnused;
}

bool openReader(const std::filesystem::path& file, SqliteConnection& db, bool& missing,
                std::string& error) {
  std::error_code ec;
  missing = !std::filesystem::exists(file, ec);
  if (missing) return true;
  if (const int r = openHistoryReader(file, db); r != SQLITE_OK) {
    error = "the history cannot be read: " + std::string(sqlite3_errstr(r));
    return false;
  }
  return true;
}

struct Sums {
  int64_t tsum = 0, hsum = 0, last = std::numeric_limits<int64_t>::min();
};

}  // namespace

const char* historyResolutionName(HistoryResolution resolution) {
  switch (resolution) {
    case HistoryResolution::kReading:
      return "reading";
    case HistoryResolution::kMinute:
      return "minute";
    case HistoryResolution::kHour:
      return "hour";
  }
  return "reading";
}

bool queryHistoryBuckets(const std::filesystem::path& file, HistoryRange range, int points,
                         int64_t nowMs, int rawDays, HistoryBuckets& out, std::string& error) {
  out = {};
  const int64_t span = std::max<int64_t>(range.toMs - range.fromMs, 1);
  const int64_t asked = (span + points - 1) / std::max(points, 1);
  const bool rawKept = range.fromMs >= nowMs - rawDays * kDayMs;
  const Tier& tier = asked >= kHourMs                 ? kHours
                     : asked >= kMinuteMs || !rawKept ? kMinutes
                                                      : kReadings;
  // Buckets finer than the rows would leave most of them empty.
  out.widthMs = std::max(asked, tier.resolution == HistoryResolution::kReading ? 1 : tier.stepMs);
  out.resolution = tier.resolution;
  const int64_t rowGap =
      tier.resolution == HistoryResolution::kReading ? kReadingGapMs : tier.stepMs * 5 / 2;
  // A bucket at least as wide as the rows is empty only when no reading came
  // for its whole width; finer ones may miss a reading by chance.
  out.gapMs = std::max(out.widthMs * 3 / 2, rowGap);

  SqliteConnection db;
  bool missing = false;
  if (!openReader(file, db, missing, error)) return false;
  if (missing) return true;
  SqliteStatement rows(db, tier.sql);
  if (!rows.ok()) {
    error = "the history cannot be read: " + db.lastError();
    return false;
  }
  rows.bind(1, range.fromMs);
  rows.bind(2, range.toMs);

  HistoryBucket* bucket = nullptr;
  int64_t index = -1;
  Sums sums;
  auto finish = [&] {
    if (!bucket) return;
    bucket->temperatureMean =
        static_cast<double>(sums.tsum) / static_cast<double>(bucket->readings);
    bucket->humidityMean = static_cast<double>(sums.hsum) / static_cast<double>(bucket->readings);
  };
  int step = SQLITE_ROW;
  while ((step = rows.step()) == SQLITE_ROW) {
    const int64_t t = rows.integer(0);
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
      fresh.temperatureMin = tmin;
      fresh.temperatureMax = tmax;
      fresh.humidityMin = hmin;
      fresh.humidityMax = hmax;
      bucket = &fresh;
      sums = {};
    }
    bucket->readings += n;
    bucket->temperatureMin = std::min(bucket->temperatureMin, tmin);
    bucket->temperatureMax = std::max(bucket->temperatureMax, tmax);
    bucket->humidityMin = std::min(bucket->humidityMin, hmin);
    bucket->humidityMax = std::max(bucket->humidityMax, hmax);
    sums.tsum += rows.integer(5);
    sums.hsum += rows.integer(8);
    if (last >= sums.last) {
      sums.last = last;
      bucket->relay1 = relayOf(rows.integer(9));
      bucket->relay2 = relayOf(rows.integer(10));
    }
  }
  finish();
  if (step != SQLITE_DONE) {
    error = "the history cannot be read: " + db.lastError();
    return false;
  }
  return true;
}

bool forEachHistoryReading(const std::filesystem::path& file, HistoryRange range,
                           const std::function<bool(const Reading&)>& each, std::string& error) {
  SqliteConnection db;
  bool missing = false;
  if (!openReader(file, db, missing, error)) return false;
  if (missing) return true;
  // One read transaction: both parts see the same moment of the file.
  if (db.exec("BEGIN") != SQLITE_OK) {
    error = "the history cannot be read: " + db.lastError();
    return false;
  }
  SqliteStatement oldest(db, "SELECT min(t) FROM raw");
  if (!oldest.ok() || oldest.step() != SQLITE_ROW) {
    error = "the history cannot be read: " + db.lastError();
    return false;
  }
  const int64_t rawFrom = oldest.isNull(0) ? range.toMs : std::max(range.fromMs, oldest.integer(0));

  SqliteStatement minutes(db,
                          "SELECT t, n, tsum, hsum, r1, r2 FROM minute"
                          " WHERE t >= ?1 AND t < ?2 ORDER BY t");
  SqliteStatement raw(db,
                      "SELECT t, temp, hum, r1, r2 FROM raw WHERE t >= ?1 AND t < ?2 ORDER BY t");
  if (!minutes.ok() || !raw.ok()) {
    error = "the history cannot be read: " + db.lastError();
    return false;
  }
  // The minutes that began before the oldest raw reading.
  minutes.bind(1, range.fromMs);
  minutes.bind(2, std::min(range.toMs, rawFrom - rawFrom % kMinuteMs));
  int step = SQLITE_ROW;
  while ((step = minutes.step()) == SQLITE_ROW) {
    const int64_t n = std::max<int64_t>(minutes.integer(1), 1);
    Reading r;
    r.timeMs = minutes.integer(0);
    r.temperature = static_cast<int32_t>(std::lround(static_cast<double>(minutes.integer(2)) / n));
    r.humidity = static_cast<int32_t>(std::lround(static_cast<double>(minutes.integer(3)) / n));
    r.relay1 = relayOf(minutes.integer(4));
    r.relay2 = relayOf(minutes.integer(5));
    if (!each(r)) return true;
  }
  if (step == SQLITE_DONE) {
    raw.bind(1, rawFrom);
    raw.bind(2, range.toMs);
    while ((step = raw.step()) == SQLITE_ROW) {
      Reading r;
      r.timeMs = raw.integer(0);
      r.temperature = static_cast<int32_t>(raw.integer(1));
      r.humidity = static_cast<int32_t>(raw.integer(2));
      r.relay1 = relayOf(raw.integer(3));
      r.relay2 = relayOf(raw.integer(4));
      if (!each(r)) return true;
    }
  }
  if (step != SQLITE_DONE) {
    error = "the history cannot be read: " + db.lastError();
    return false;
  }
  return true;
}

}  // namespace zol
