/*
 * Owns one connection handle or one prepared statement each, releasing it on close, on failure and
 * on destruction; a statement is prepared against the handle a connection already holds.
 */
#include "history/sqlite_handle.h"

namespace zol {

int SqliteConnection::open(const std::string& path, int flags) {
  // Opening again first releases any handle already held.
  close();
  const int result = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (result != SQLITE_OK) {
    // SQLite hands out a handle even when opening fails; it must be closed.
    close();
    return result;
  }
  // Error codes from this connection stay the primary ones, not the extended ones.
  sqlite3_extended_result_codes(db_, 0);
  return SQLITE_OK;
}

void SqliteConnection::close() {
  if (db_ == nullptr) return;
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

int SqliteConnection::exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

std::string SqliteConnection::lastError() const {
  return db_ ? sqlite3_errmsg(db_) : "no database";
}

SqliteStatement::SqliteStatement(const SqliteConnection& db, const char* sql) {
  prepared_ = sqlite3_prepare_v2(db.get(), sql, -1, &statement_, nullptr);
  // A failed prepare leaves ok() false, while prepareResult() keeps SQLite's code.
  if (prepared_ != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(statement_);
}

std::string SqliteStatement::text(int column) const {
  const unsigned char* value = sqlite3_column_text(statement_, column);
  // A NULL column reads as an empty string.
  return value ? reinterpret_cast<const char*>(value) : "";
}

}  // namespace zol
