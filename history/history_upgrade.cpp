#include "history/history_upgrade.h"

#include "history/history_file.h"

namespace zol {
namespace {

struct Step {
  const char* what;  // for the message when it fails
  const char* sql;
};

// The old tables step aside, the new ones (kHistorySchema) take their names,
// and every row is copied under the device numbered 1: no known device yet.
const Step kSteps[] = {
    {"setting the old tables aside",
     "ALTER TABLE raw RENAME TO raw_v1; ALTER TABLE minute RENAME TO minute_v1;"
     " ALTER TABLE hour RENAME TO hour_v1"},
    {"making the new tables", kHistorySchema},
    {"naming no known device", "INSERT INTO device(n, line, id) VALUES(1, '', 0)"},
    {"copying the readings", "INSERT INTO raw SELECT 1, t, temp, hum, r1, r2 FROM raw_v1"},
    {"copying the minutes",
     "INSERT INTO minute SELECT 1, t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2"
     " FROM minute_v1"},
    {"copying the hours",
     "INSERT INTO hour SELECT 1, t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2"
     " FROM hour_v1"},
    {"removing the old tables", "DROP TABLE raw_v1; DROP TABLE minute_v1; DROP TABLE hour_v1"},
};

}  // namespace

int upgradeFirstHistoryFormat(SqliteConnection& db, std::string& error) {
  if (const int r = db.exec("BEGIN IMMEDIATE"); r != SQLITE_OK) {
    error = "it cannot be locked: " + db.lastError();
    return r;
  }
  int result = SQLITE_OK;
  for (const Step& step : kSteps) {
    if ((result = db.exec(step.sql)) != SQLITE_OK) {
      error = std::string(step.what) + " failed: " + db.lastError();
      break;
    }
  }
  // In the same transaction, so the version says what the tables are.
  const std::string version = "PRAGMA user_version=" + std::to_string(kHistorySchemaVersion);
  if (result == SQLITE_OK && (result = db.exec(version.c_str())) != SQLITE_OK) {
    error = "marking the new format failed: " + db.lastError();
  }
  if (result == SQLITE_OK && (result = db.exec("COMMIT")) != SQLITE_OK) {
    error = "its commit failed: " + db.lastError();
  }
  if (result != SQLITE_OK) {
    db.exec("ROLLBACK");
    return result;
  }
  // The old tables' pages are free now but still in the file, which would
  // stay twice its size; compacting it and emptying the WAL that carried
  // the copy gives that back. A failure here leaves a sound, larger file.
  db.exec("VACUUM");
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return SQLITE_OK;
}

}  // namespace zol
