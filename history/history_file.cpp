#include "history/history_file.h"

#include <chrono>
#include <ctime>
#include <system_error>

#include "history/history_upgrade.h"

namespace zol {

// WITHOUT ROWID: each table is its primary key's b-tree, so a device's range
// is read in time order with no second index to keep up.
const char* const kHistorySchema =
    "CREATE TABLE IF NOT EXISTS device(n INTEGER PRIMARY KEY, line TEXT NOT NULL,"
    " id INTEGER NOT NULL, UNIQUE(line, id));"
    "CREATE TABLE IF NOT EXISTS raw(device INTEGER NOT NULL, t INTEGER NOT NULL,"
    " temp INTEGER NOT NULL, hum INTEGER NOT NULL, r1 INTEGER NOT NULL, r2 INTEGER NOT NULL,"
    " PRIMARY KEY(device, t)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS minute(device INTEGER NOT NULL, t INTEGER NOT NULL,"
    " last INTEGER NOT NULL, n INTEGER NOT NULL, tmin INTEGER NOT NULL, tmax INTEGER NOT NULL,"
    " tsum INTEGER NOT NULL, hmin INTEGER NOT NULL, hmax INTEGER NOT NULL,"
    " hsum INTEGER NOT NULL, r1 INTEGER NOT NULL, r2 INTEGER NOT NULL,"
    " PRIMARY KEY(device, t)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS hour(device INTEGER NOT NULL, t INTEGER NOT NULL,"
    " last INTEGER NOT NULL, n INTEGER NOT NULL, tmin INTEGER NOT NULL, tmax INTEGER NOT NULL,"
    " tsum INTEGER NOT NULL, hmin INTEGER NOT NULL, hmax INTEGER NOT NULL,"
    " hsum INTEGER NOT NULL, r1 INTEGER NOT NULL, r2 INTEGER NOT NULL,"
    " PRIMARY KEY(device, t)) WITHOUT ROWID;";

namespace {

constexpr int kBusyMs = 2000;

bool singleInteger(const SqliteConnection& db, const char* sql, int64_t& value) {
  SqliteStatement statement(db, sql);
  if (!statement.ok() || statement.step() != SQLITE_ROW) return false;
  value = statement.integer(0);
  return true;
}

enum class Verdict { kOurs, kFirstFormat, kUnusable, kUnreadable };

// The file's own fault (not a database, damaged), as opposed to one of the
// moment (busy, out of memory, an I/O error) that a later try may not meet.
bool filesFault(const SqliteConnection& db) {
  const int code = sqlite3_errcode(db.get());
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Whether the open file is a sound history database of ours (or empty, to
// become one); `why` says why not.
Verdict examine(const SqliteConnection& db, std::string& why) {
  int64_t id = 0, version = 0, tables = 0;
  if (!singleInteger(db, "PRAGMA application_id", id) ||
      !singleInteger(db, "PRAGMA user_version", version) ||
      !singleInteger(db, "SELECT count(*) FROM sqlite_master", tables)) {
    why = db.lastError();
    return filesFault(db) ? Verdict::kUnusable : Verdict::kUnreadable;
  }
  if (id == 0 && tables == 0) return Verdict::kOurs;
  if (id != kHistoryApplicationId) {
    why = "another program's database";
    return Verdict::kUnusable;
  }
  if (version != kHistorySchemaVersion && version != kFirstHistorySchemaVersion) {
    why = "schema version " + std::to_string(version) + ", not " +
          std::to_string(kHistorySchemaVersion);
    return Verdict::kUnusable;
  }
  SqliteStatement check(db, "PRAGMA quick_check(1)");
  if (!check.ok() || check.step() != SQLITE_ROW) {
    why = "its check failed: " + db.lastError();
    return filesFault(db) ? Verdict::kUnusable : Verdict::kUnreadable;
  }
  why = check.text(0);
  if (why != "ok") return Verdict::kUnusable;
  return version == kFirstHistorySchemaVersion ? Verdict::kFirstFormat : Verdict::kOurs;
}

int prepare(SqliteConnection& db) {
  sqlite3_busy_timeout(db.get(), kBusyMs);
  if (const int r = db.exec("PRAGMA journal_mode=WAL"); r != SQLITE_OK) return r;
  // In WAL mode a commit survives the program's crash; only a power loss may
  // take the last few.
  if (const int r = db.exec("PRAGMA synchronous=NORMAL"); r != SQLITE_OK) return r;
  if (const int r = db.exec(kHistorySchema); r != SQLITE_OK) return r;
  const std::string marks = "PRAGMA application_id=" + std::to_string(kHistoryApplicationId) +
                            ";PRAGMA user_version=" + std::to_string(kHistorySchemaVersion);
  return db.exec(marks.c_str());
}

std::string asideName(const std::filesystem::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string name = file.string() + ".aside-" + stamp;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(name, ec); ++n) {
    name = file.string() + ".aside-" + stamp + "-" + std::to_string(n);
  }
  return name;
}

// The file and its WAL move together: the WAL belongs to the file it was written for.
bool moveAside(const std::filesystem::path& file, std::string& asideTo, std::string& error) {
  asideTo = asideName(file);
  std::error_code ec;
  std::filesystem::rename(file, asideTo, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  for (const char* suffix : {"-wal", "-journal"}) {
    std::filesystem::rename(file.string() + suffix, asideTo + suffix, ec);
  }
  std::filesystem::remove(file.string() + "-shm", ec);
  return true;
}

}  // namespace

HistoryOpen openHistoryFile(const std::filesystem::path& file, SqliteConnection& db,
                            std::string& message) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (const int r = db.open(file.string(), flags); r != SQLITE_OK) {
    message = "History database " + file.string() + " cannot be opened: " + sqlite3_errstr(r);
    return HistoryOpen::kFailed;
  }
  sqlite3_busy_timeout(db.get(), kBusyMs);
  std::string why;
  Verdict verdict = examine(db, why);
  std::string upgraded;
  if (verdict == Verdict::kFirstFormat) {
    // Before prepare(): nothing of the file changes unless the upgrade commits.
    std::string error;
    if (const int r = upgradeFirstHistoryFormat(db, error); r != SQLITE_OK) {
      db.close();
      // Another program holding the file is a matter of the moment.
      if (r == SQLITE_BUSY || r == SQLITE_LOCKED) {
        message =
            "History database " + file.string() + " cannot be brought up to date now: " + error;
        return HistoryOpen::kFailed;
      }
      message = "History database " + file.string() +
                " is of an older format and cannot be brought up to date (" + error +
                "); it is left as it was, and no history is kept until the program starts again";
      return HistoryOpen::kNotUpgraded;
    }
    upgraded = "History database " + file.string() +
               " brought up to date: its readings are kept for the first device found";
    verdict = Verdict::kOurs;
  }
  if (verdict == Verdict::kOurs) {
    if (prepare(db) == SQLITE_OK) {
      message = upgraded;
      return upgraded.empty() ? HistoryOpen::kReady : HistoryOpen::kUpgraded;
    }
    why = db.lastError();
    // A file that takes no schema is damaged; a full disk or a read-only
    // folder is no reason to move anything.
    verdict = filesFault(db) ? Verdict::kUnusable : Verdict::kUnreadable;
  }
  if (verdict == Verdict::kUnreadable) {
    message = "History database " + file.string() + " cannot be read now: " + why;
    db.close();
    return HistoryOpen::kFailed;
  }
  db.close();
  std::string asideTo, error;
  if (!moveAside(file, asideTo, error)) {
    message = "History database " + file.string() + " is unusable (" + why +
              ") and cannot be moved aside: " + error;
    return HistoryOpen::kFailed;
  }
  if (const int r = db.open(file.string(), flags); r != SQLITE_OK || prepare(db) != SQLITE_OK) {
    message = "History database " + file.string() + " (" + why + ") was moved aside to " + asideTo +
              ", but a new one cannot be started: " + db.lastError();
    db.close();
    return HistoryOpen::kFailed;
  }
  message = "History database " + file.string() + " was unusable (" + why + "); moved aside to " +
            asideTo + " and a new one started";
  return HistoryOpen::kMovedAside;
}

int openHistoryReader(const std::filesystem::path& file, SqliteConnection& db) {
  const int r = db.open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (r != SQLITE_OK) return r;
  sqlite3_busy_timeout(db.get(), kBusyMs);
  if (const int r = db.exec("PRAGMA query_only=1"); r != SQLITE_OK) return r;
  // A file of the first format left as it was has no devices to ask for.
  int64_t version = 0;
  if (!singleInteger(db, "PRAGMA user_version", version)) return sqlite3_errcode(db.get());
  return version == kHistorySchemaVersion || version == 0 ? SQLITE_OK : SQLITE_SCHEMA;
}

std::string historyReaderFault(int code) {
  if (code == SQLITE_SCHEMA) return "its file is of an older format, not brought up to date";
  return sqlite3_errstr(code);
}

}  // namespace zol
