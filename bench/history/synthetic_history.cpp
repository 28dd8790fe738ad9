#include "synthetic_history.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "history/history_file.h"
#include "history/history_writes.h"

namespace zol::bench {
namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr double kPi = 3.14159265358979;

// The stretches without readings, as days back from the end: [from, to).
struct Gap {
  double from, to;
};
constexpr Gap kGaps[] = {
    {100.0, 99.0},  // the program stopped for a day
    {40.2, 40.0},   // the device gone for nearly five hours
    {9.5, 9.3},     // again
    {2.3, 2.2},     // the device gone for two and a half hours
    {0.03, 0.025},  // seven minutes, within the last hour
};

bool inGap(int64_t t, int64_t endMs) {
  const double back = static_cast<double>(endMs - t) / kDay;
  for (const Gap& gap : kGaps) {
    if (back <= gap.from && back > gap.to) return true;
  }
  return false;
}

Reading readingAt(int64_t t) {
  const double days = static_cast<double>(t) / kDay;
  const double season = std::sin(2 * kPi * days / 365.0);
  const double daily = std::sin(2 * kPi * (days - 0.3));
  // A small, fast wobble: a heater cycling about once a minute.
  const double wobble = std::sin(2 * kPi * static_cast<double>(t) / (70 * kSecond));
  Reading r;
  r.timeMs = t;
  r.temperature = static_cast<int32_t>(std::lround(215 + 30 * season + 15 * daily + 3 * wobble));
  r.humidity = static_cast<int32_t>(std::lround(480 - 90 * season - 40 * daily + 8 * wobble));
  r.relay1 = r.temperature > 230 ? RelayState::kOn : RelayState::kOff;
  r.relay2 = r.humidity > 520 ? RelayState::kOn : RelayState::kOff;
  return r;
}

}  // namespace

bool makeSyntheticHistory(const std::filesystem::path& file, const SyntheticHistory& what,
                          std::string& error) {
  const int64_t end = what.endMs != 0 ? what.endMs
                                      : std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count();
  SqliteConnection db;
  const HistoryOpen opened = openHistoryFile(file, db, error);
  if (opened == HistoryOpen::kFailed) return false;
  const int64_t start = end - what.days * kDay;
  const int64_t rawStart = end - what.rawDays * kDay;
  std::vector<Reading> batch;
  batch.reserve(100000);
  auto flush = [&] {
    const bool ok = writeReadings(db, batch);
    batch.clear();
    if (!ok) error = "cannot write " + file.string() + ": " + db.lastError();
    return ok;
  };
  for (int64_t t = start; t < end; t += t < rawStart ? kMinute : kSecond) {
    if (inGap(t, end)) continue;
    batch.push_back(readingAt(t));
    if (batch.size() == batch.capacity() && !flush()) return false;
  }
  if (!flush()) return false;
  HistoryRetention keep;
  keep.rawDays = what.rawDays;
  keep.minuteDays = what.days;
  // The older readings were written only to fill their minutes and hours.
  keepWithin(db, keep, end);
  if (db.exec("VACUUM") != SQLITE_OK) {
    error = "cannot compact " + file.string() + ": " + db.lastError();
    return false;
  }
  return true;
}

}  // namespace zol::bench
