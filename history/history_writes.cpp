#include "history/history_writes.h"

#include <optional>
#include <utility>

#include "history/history_devices.h"

namespace zol {
namespace {

constexpr int64_t kDayMs = 86400000;

constexpr const char* kInsertRaw =
    "INSERT OR IGNORE INTO raw(device, t, temp, hum, r1, r2) VALUES(?7, ?1, ?2, ?3, ?4, ?5)";
// Counts rows into a minute or hour row; all right-hand sides see the row as
// it was before. A reading comes in as a row of one.
#define ZOL_ROLLUP_SUM                                                  \
  " ON CONFLICT(device, t) DO UPDATE SET n = n + excluded.n,"           \
  " tmin = min(tmin, excluded.tmin), tmax = max(tmax, excluded.tmax),"  \
  " tsum = tsum + excluded.tsum,"                                       \
  " hmin = min(hmin, excluded.hmin), hmax = max(hmax, excluded.hmax),"  \
  " hsum = hsum + excluded.hsum,"                                       \
  " r1 = CASE WHEN excluded.last >= last THEN excluded.r1 ELSE r1 END," \
  " r2 = CASE WHEN excluded.last >= last THEN excluded.r2 ELSE r2 END," \
  " last = max(last, excluded.last)"
#define ZOL_UPSERT(table)                                            \
  "INSERT INTO " table                                               \
  "(device, t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2)" \
  " VALUES(?7, ?1, ?2, 1, ?3, ?3, ?3, ?4, ?4, ?4, ?5, ?6)" ZOL_ROLLUP_SUM
// ?1 the device whose rows go, ?2 the one they go to ("WHERE" keeps the
// upsert's ON from reading as a join's).
#define ZOL_MERGE(table)                                               \
  "INSERT INTO " table                                                 \
  " SELECT ?2, t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2" \
  " FROM " table " WHERE device = ?1" ZOL_ROLLUP_SUM
constexpr const char* kUpsertMinute = ZOL_UPSERT("minute");
constexpr const char* kUpsertHour = ZOL_UPSERT("hour");
constexpr const char* kMergeMinutes = ZOL_MERGE("minute");
constexpr const char* kMergeHours = ZOL_MERGE("hour");
#undef ZOL_MERGE
#undef ZOL_UPSERT
#undef ZOL_ROLLUP_SUM

int64_t floorTo(int64_t t, int64_t step) {
  const int64_t q = t / step;
  return (t % step < 0 ? q - 1 : q) * step;
}

}  // namespace

bool writeReadings(SqliteConnection& db, const std::vector<Reading>& readings) {
  if (db.exec("BEGIN IMMEDIATE") != SQLITE_OK) return false;
  SqliteStatement raw(db, kInsertRaw), minute(db, kUpsertMinute), hour(db, kUpsertHour);
  bool ok = raw.ok() && minute.ok() && hour.ok();
  // Readings come in runs of one device: its number is looked up once a run.
  const DeviceKey* lastDevice = nullptr;
  int64_t device = 0;
  for (size_t i = 0; ok && i < readings.size(); ++i) {
    const Reading& r = readings[i];
    if (lastDevice == nullptr || *lastDevice != r.device) {
      const std::optional<int64_t> row = historyDeviceRow(db, r.device);
      if (!row) {
        ok = false;
        break;
      }
      device = *row;
      lastDevice = &r.device;
    }
    const auto relay1 = static_cast<int64_t>(r.relay1), relay2 = static_cast<int64_t>(r.relay2);
    raw.bind(1, r.timeMs);
    raw.bind(2, r.temperature);
    raw.bind(3, r.humidity);
    raw.bind(4, relay1);
    raw.bind(5, relay2);
    raw.bind(7, device);
    ok = raw.step() == SQLITE_DONE;
    raw.reset();
    // A second reading at a time already stored is not counted again.
    if (!ok || sqlite3_changes(db.get()) == 0) continue;
    const std::pair<SqliteStatement*, int64_t> rollups[] = {{&minute, 60000}, {&hour, 3600000}};
    for (const auto& [statement, step] : rollups) {
      statement->bind(1, floorTo(r.timeMs, step));
      statement->bind(2, r.timeMs);
      statement->bind(3, r.temperature);
      statement->bind(4, r.humidity);
      statement->bind(5, relay1);
      statement->bind(6, relay2);
      statement->bind(7, device);
      ok = ok && statement->step() == SQLITE_DONE;
      statement->reset();
    }
  }
  if (ok && db.exec("COMMIT") == SQLITE_OK) return true;
  db.exec("ROLLBACK");
  return false;
}

void keepWithin(SqliteConnection& db, const HistoryRetention& keep, int64_t now) {
  struct Cut {
    const char* sql;
    int64_t before;
  };
  const Cut cuts[] = {
      // By device: each one's old rows are the start of its stretch.
      {"DELETE FROM raw WHERE device IN (SELECT n FROM device) AND t < ?1",
       now - keep.rawDays * kDayMs},
      {"DELETE FROM minute WHERE device IN (SELECT n FROM device) AND t < ?1",
       now - keep.minuteDays * kDayMs},
      {"DELETE FROM hour WHERE device IN (SELECT n FROM device) AND t < ?1",
       now - keep.minuteDays * kDayMs},
  };
  if (db.exec("BEGIN IMMEDIATE") != SQLITE_OK) return;
  bool ok = true;
  for (const Cut& cut : cuts) {
    SqliteStatement statement(db, cut.sql);
    if (!statement.ok()) {
      ok = false;
      break;
    }
    statement.bind(1, cut.before);
    ok = ok && statement.step() == SQLITE_DONE;
  }
  if (!ok || db.exec("COMMIT") != SQLITE_OK) db.exec("ROLLBACK");
}

bool mergeDeviceRows(SqliteConnection& db, int64_t from, int64_t into) {
  const char* const steps[] = {
      "INSERT OR IGNORE INTO raw SELECT ?2, t, temp, hum, r1, r2 FROM raw WHERE device = ?1",
      kMergeMinutes,
      kMergeHours,
      "DELETE FROM raw WHERE device = ?1",
      "DELETE FROM minute WHERE device = ?1",
      "DELETE FROM hour WHERE device = ?1",
  };
  for (const char* sql : steps) {
    SqliteStatement statement(db, sql);
    if (!statement.ok()) return false;
    statement.bind(1, from);
    // The deletes have no ?2: SQLite refuses that bind and changes nothing.
    statement.bind(2, into);
    if (statement.step() != SQLITE_DONE) return false;
  }
  return true;
}

}  // namespace zol
