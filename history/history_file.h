// The history database file: its tables, and the check that a file found at
// start is one of ours and sound. WAL mode: readers never wait for the writer.
//
//   raw(t, temp, hum, r1, r2)         every reading, t in ms since the epoch
//   minute(t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2)
//   hour(...)                          the same per hour
// A minute or hour row is kept up to date with each reading: `t` is its
// start, `last` its newest reading's time, `n` the readings in it, r1 and r2
// the relays at `last` (-1 not in use, 0 off, 1 on).
#pragma once

#include <filesystem>
#include <string>

#include "history/sqlite_handle.h"

namespace zol {

// "ZOLH": marks a database as ours.
inline constexpr int32_t kHistoryApplicationId = 0x5A4F4C48;
inline constexpr int32_t kHistorySchemaVersion = 1;

enum class HistoryOpen {
  kReady,       // open, ours and sound
  kMovedAside,  // the file found was moved aside (see `message`) and a new one is open
  kFailed,      // cannot be opened or created now (see `message`); try again later
};

HistoryOpen openHistoryFile(const std::filesystem::path& file, SqliteConnection& db,
                            std::string& message);

// Opens for reading by one query: SQLITE_OK, or the error (SQLITE_CANTOPEN
// when there is no file yet).
int openHistoryReader(const std::filesystem::path& file, SqliteConnection& db);

}  // namespace zol
