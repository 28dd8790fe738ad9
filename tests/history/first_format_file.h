// A history file of the first format, made as the program of that time
// made it, for the tests of its upgrade.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "history/sqlite_handle.h"

namespace zol::test {

// A history file as the program wrote it before it knew devices: its schema
// and marks as they were, a reading a second for `seconds` from `from`, and
// their minute and hour rows. Closed, so that it is one file with no WAL.
inline void writeFirstFormat(const std::filesystem::path& file, int64_t from, int seconds) {
  SqliteConnection db;
  ASSERT_EQ(db.open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
  ASSERT_EQ(db.exec("PRAGMA journal_mode=WAL;"
                    "CREATE TABLE raw(t INTEGER PRIMARY KEY, temp INTEGER NOT NULL,"
                    " hum INTEGER NOT NULL, r1 INTEGER NOT NULL, r2 INTEGER NOT NULL);"
                    "CREATE TABLE minute(t INTEGER PRIMARY KEY, last INTEGER NOT NULL,"
                    " n INTEGER NOT NULL, tmin INTEGER NOT NULL, tmax INTEGER NOT NULL,"
                    " tsum INTEGER NOT NULL, hmin INTEGER NOT NULL, hmax INTEGER NOT NULL,"
                    " hsum INTEGER NOT NULL, r1 INTEGER NOT NULL, r2 INTEGER NOT NULL);"
                    "CREATE TABLE hour(t INTEGER PRIMARY KEY, last INTEGER NOT NULL,"
                    " n INTEGER NOT NULL, tmin INTEGER NOT NULL, tmax INTEGER NOT NULL,"
                    " tsum INTEGER NOT NULL, hmin INTEGER NOT NULL, hmax INTEGER NOT NULL,"
                    " hsum INTEGER NOT NULL, r1 INTEGER NOT NULL, r2 INTEGER NOT NULL);"
                    "PRAGMA application_id=1515146312; PRAGMA user_version=1; BEGIN"),
            SQLITE_OK);
  SqliteStatement raw(db, "INSERT INTO raw VALUES(?1, ?2, 500, 0, -1)");
  ASSERT_TRUE(raw.ok());
  for (int i = 0; i < seconds; ++i) {
    raw.bind(1, from + i * 1000);
    raw.bind(2, 200 + i % 10);
    ASSERT_EQ(raw.step(), SQLITE_DONE);
    raw.reset();
  }
  for (const char* table : {"minute", "hour"}) {
    const int64_t step = std::string(table) == "minute" ? int64_t{60000} : int64_t{3600000};
    const std::string sql =
        std::string("INSERT INTO ") + table +
        " SELECT t / ?1 * ?1, max(t), count(*), min(temp), max(temp), sum(temp),"
        " min(hum), max(hum), sum(hum), 0, -1 FROM raw GROUP BY t / ?1";
    SqliteStatement rollup(db, sql.c_str());
    ASSERT_TRUE(rollup.ok()) << db.lastError();
    rollup.bind(1, step);
    ASSERT_EQ(rollup.step(), SQLITE_DONE);
  }
  ASSERT_EQ(db.exec("COMMIT"), SQLITE_OK);
}

}  // namespace zol::test
