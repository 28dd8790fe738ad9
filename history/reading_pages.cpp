/*
 * Reads one device's readings over a range in pages, and each call to next() uses a fresh read
 * connection and transaction. The first call finds the oldest raw reading and splits the range
 * there: minute rows come before it, each given as its means at the minute's start, then the raw
 * readings from it to the end. Between calls the object keeps only its part, the split points and
 * the time the next page starts from, so each page resumes just past the last row it gave.
 */
#include "history/reading_pages.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "history/history_devices.h"
#include "history/history_file.h"

namespace zol {
namespace {

constexpr int64_t kMinuteMs = 60000;

// Keyset pages: ?1 the next time, ?2 the end, ?3 the rows still wanted, ?4 the device.
constexpr const char* kMinutesSql =
    "SELECT t, n, tsum, hsum, r1, r2 FROM minute WHERE device = ?4 AND t >= ?1 AND t < ?2"
    " ORDER BY t LIMIT ?3";
constexpr const char* kRawSql =
    "SELECT t, temp, hum, r1, r2 FROM raw WHERE device = ?4 AND t >= ?1 AND t < ?2"
    " ORDER BY t LIMIT ?3";

Reading minuteReading(const SqliteStatement& row, const DeviceKey& device) {
  // A row with n of 0 divides by 1, and means round to the nearest tenth: tsum 2125 over n 10
  // gives 213.
  const int64_t n = std::max<int64_t>(row.integer(1), 1);
  Reading r;
  r.device = device;
  r.timeMs = row.integer(0);
  r.temperature = static_cast<int32_t>(std::lround(static_cast<double>(row.integer(2)) / n));
  r.humidity = static_cast<int32_t>(std::lround(static_cast<double>(row.integer(3)) / n));
  r.relay1 = relayOf(row.integer(4));
  r.relay2 = relayOf(row.integer(5));
  return r;
}

Reading rawReading(const SqliteStatement& row, const DeviceKey& device) {
  Reading r;
  r.device = device;
  r.timeMs = row.integer(0);
  r.temperature = static_cast<int32_t>(row.integer(1));
  r.humidity = static_cast<int32_t>(row.integer(2));
  r.relay1 = relayOf(row.integer(3));
  r.relay2 = relayOf(row.integer(4));
  return r;
}

}  // namespace

HistoryReadingPages::HistoryReadingPages(std::filesystem::path file, DeviceKey device,
                                         HistoryRange range, size_t pageRows)
    : file_(std::move(file)),
      device_(std::move(device)),
      range_(range),
      pageRows_(std::max<size_t>(pageRows, 1)) {}

bool HistoryReadingPages::next(const std::function<void(const Reading&)>& each,
                               std::string& error) {
  if (part_ == Part::kDone) return true;
  // Checked on every call because each call stands alone.
  if (const char* fault = historyRangeFault(range_)) {
    error = fault;
    return false;
  }
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) {
    // A file missing at the start is an empty history; one that disappears after pages were read
    // is an error.
    if (part_ == Part::kStart) {
      part_ = Part::kDone;
      return true;
    }
    error = "the history cannot be read: its file is gone";
    return false;
  }
  SqliteConnection db;
  if (const int r = openHistoryReader(file_, db); r != SQLITE_OK) {
    error = "the history cannot be read: " + historyReaderFault(r);
    return false;
  }
  auto failed = [&] {
    error = "the history cannot be read: " + db.lastError();
    return false;
  };
  // One short read transaction: the page sees one moment of the file.
  if (db.exec("BEGIN") != SQLITE_OK) return failed();
  std::optional<int64_t> number;
  if (!findHistoryDevice(db, device_, number)) return failed();
  if (!number) {
    // Nothing of the device (any more: retention or a new file).
    part_ = Part::kDone;
    return true;
  }
  if (part_ == Part::kStart) {
    SqliteStatement oldest(db, "SELECT min(t) FROM raw WHERE device = ?1");
    if (!oldest.ok()) return failed();
    oldest.bind(1, *number);
    if (oldest.step() != SQLITE_ROW) return failed();
    // With no raw rows the whole range is minutes; otherwise the split is the oldest raw time,
    // held within the range.
    rawFrom_ =
        oldest.isNull(0) ? range_.toMs : std::clamp(oldest.integer(0), range_.fromMs, range_.toMs);
    // The minutes that began before the oldest raw reading.
    minutesTo_ = std::min(range_.toMs, rawFrom_ - rawFrom_ % kMinuteMs);
    nextMs_ = range_.fromMs;
    part_ = Part::kMinutes;
  }
  size_t rows = 0;
  // One page may cross from minutes to raw readings: when the minutes run out early, the rest of
  // the page is filled from the raw readings.
  while (rows < pageRows_ && part_ != Part::kDone) {
    const bool minutes = part_ == Part::kMinutes;
    SqliteStatement page(db, minutes ? kMinutesSql : kRawSql);
    if (!page.ok()) return failed();
    const size_t wanted = pageRows_ - rows;
    page.bind(1, nextMs_);
    page.bind(2, minutes ? minutesTo_ : range_.toMs);
    page.bind(3, static_cast<int64_t>(wanted));
    page.bind(4, *number);
    size_t got = 0;
    int step = SQLITE_ROW;
    while ((step = page.step()) == SQLITE_ROW) {
      const Reading reading = minutes ? minuteReading(page, device_) : rawReading(page, device_);
      // Below the range's end, so one more cannot overflow.
      nextMs_ = reading.timeMs + 1;
      ++got;
      each(reading);
    }
    if (step != SQLITE_DONE) return failed();
    rows += got;
    // Fewer rows than asked means this part is used up; the raw part then starts at rawFrom_.
    if (got < wanted) {
      part_ = minutes ? Part::kRaw : Part::kDone;
      if (minutes) nextMs_ = rawFrom_;
    }
  }
  return true;
}

}  // namespace zol
