/*
 * Finds or makes a device's row by line and id, and hands the readings of the blank key (empty
 * line, id 0) over to a real device. selectDevice() clears its result first. Both a missing row
 * and a read error leave the result empty, so only its return value tells them apart.
 */
#include "history/history_devices.h"

#include "history/history_writes.h"

namespace zol {
namespace {

// False on a read error.
bool selectDevice(const SqliteConnection& db, const DeviceKey& device,
                  std::optional<int64_t>& number) {
  number.reset();
  SqliteStatement find(db, "SELECT n FROM device WHERE line = ?1 AND id = ?2");
  if (!find.ok()) return false;
  find.bindText(1, device.line);
  find.bind(2, device.id);
  const int step = find.step();
  if (step == SQLITE_ROW) number = find.integer(0);
  // SQLITE_DONE with no row is a successful read of an absent device.
  return step == SQLITE_ROW || step == SQLITE_DONE;
}

}  // namespace

bool findHistoryDevice(const SqliteConnection& db, const DeviceKey& device,
                       std::optional<int64_t>& number) {
  return selectDevice(db, device, number);
}

std::optional<int64_t> historyDeviceRow(SqliteConnection& db, const DeviceKey& device) {
  std::optional<int64_t> found;
  if (!selectDevice(db, device, found)) return std::nullopt;
  if (found) return found;
  SqliteStatement add(db, "INSERT INTO device(line, id) VALUES(?1, ?2)");
  if (!add.ok()) return std::nullopt;
  add.bindText(1, device.line);
  add.bind(2, device.id);
  if (add.step() != SQLITE_DONE) return std::nullopt;
  // n is the INTEGER PRIMARY KEY, so the new rowid is the device's number.
  return sqlite3_last_insert_rowid(db.get());
}

bool adoptLegacyReadings(SqliteConnection& db, const DeviceKey& device) {
  const DeviceKey none;
  if (device == none) return true;
  // IMMEDIATE takes the write lock at once, so the lookups and the change see one state of the
  // file.
  if (db.exec("BEGIN IMMEDIATE") != SQLITE_OK) return false;
  std::optional<int64_t> legacy, own;
  bool ok = selectDevice(db, none, legacy) && selectDevice(db, device, own);
  if (ok && legacy) {
    if (own) {
      // The blank key's row is deleted only after its readings were merged.
      ok = mergeDeviceRows(db, *legacy, *own);
      SqliteStatement drop(db, "DELETE FROM device WHERE n = ?1");
      ok = ok && drop.ok();
      if (ok) {
        drop.bind(1, *legacy);
        ok = drop.step() == SQLITE_DONE;
      }
    } else {
      SqliteStatement rename(db, "UPDATE device SET line = ?2, id = ?3 WHERE n = ?1");
      ok = rename.ok();
      if (ok) {
        rename.bind(1, *legacy);
        rename.bindText(2, device.line);
        rename.bind(3, device.id);
        ok = rename.step() == SQLITE_DONE;
      }
    }
  }
  // A failed step or COMMIT rolls back to the file as it was before BEGIN.
  if (ok && db.exec("COMMIT") == SQLITE_OK) return true;
  db.exec("ROLLBACK");
  return false;
}

}  // namespace zol
