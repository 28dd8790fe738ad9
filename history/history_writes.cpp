#include "history/history_writes.h"

#include <utility>

namespace zol {
namespace {

constexpr int64_t kDayMs = 86400000;

constexpr const char* kInsertRaw =
    "INSERT OR IGNORE INTO raw(t, temp, hum, r1, r2) VALUES(?1, ?2, ?3, ?4, ?5)";
// All right-hand sides see the row as it was before this reading.
#define ZOL_UPSERT(table)                                               \
  "INSERT INTO " table                                                  \
  "(t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2)"            \
  " VALUES(?1, ?2, 1, ?3, ?3, ?3, ?4, ?4, ?4, ?5, ?6)"                  \
  " ON CONFLICT(t) DO UPDATE SET n = n + 1,"                            \
  " tmin = min(tmin, excluded.tmin), tmax = max(tmax, excluded.tmax),"  \
  " tsum = tsum + excluded.tsum,"                                       \
  " hmin = min(hmin, excluded.hmin), hmax = max(hmax, excluded.hmax),"  \
  " hsum = hsum + excluded.hsum,"                                       \
  " r1 = CASE WHEN excluded.last >= last THEN excluded.r1 ELSE r1 END," \
  " r2 = CASE WHEN excluded.last >= last THEN excluded.r2 ELSE r2 END," \
  " last = max(last, excluded.last)"
constexpr const char* kUpsertMinute = ZOL_UPSERT("minute");
constexpr const char* kUpsertHour = ZOL_UPSERT("hour");
#undef ZOL_UPSERT

int64_t floorTo(int64_t t, int64_t step) {
  const int64_t q = t / step;
  return (t % step < 0 ? q - 1 : q) * step;
}

}  // namespace

bool writeReadings(SqliteConnection& db, const std::vector<Reading>& readings) {
  if (db.exec("BEGIN IMMEDIATE") != SQLITE_OK) return false;
  SqliteStatement raw(db, kInsertRaw), minute(db, kUpsertMinute), hour(db, kUpsertHour);
  bool ok = raw.ok() && minute.ok() && hour.ok();
  for (size_t i = 0; ok && i < readings.size(); ++i) {
    const Reading& r = readings[i];
    const auto relay1 = static_cast<int64_t>(r.relay1), relay2 = static_cast<int64_t>(r.relay2);
    raw.bind(1, r.timeMs);
    raw.bind(2, r.temperature);
    raw.bind(3, r.humidity);
    raw.bind(4, relay1);
    raw.bind(5, relay2);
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
      {"DELETE FROM raw WHERE t < ?1", now - keep.rawDays * kDayMs},
      {"DELETE FROM minute WHERE t < ?1", now - keep.minuteDays * kDayMs},
      {"DELETE FROM hour WHERE t < ?1", now - keep.minuteDays * kDayMs},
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

}  // namespace zol
