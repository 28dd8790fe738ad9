// The history database file: its tables, and the check that a file found at
// start is one of ours and sound. WAL mode: readers never wait for the writer.
//
//   device(n, line, id)                 each device by its line and slave id
//   raw(device, t, temp, hum, r1, r2)   every reading, t in ms since the epoch
//   minute(device, t, last, n, tmin, tmax, tsum, hmin, hmax, hsum, r1, r2)
//   hour(...)                           the same per hour
// A reading's device is the number of its row in `device`, so the line's
// name is stored once, not in every reading, and the rows of one device lie
// together in time order (primary key (device, t)): a range of one device is
// one stretch of the table. A minute or hour row is kept up to date with
// each reading: `t` is its start, `last` its newest reading's time, `n` the
// readings in it, r1 and r2 the relays at `last` (-1 not in use, 0 off, 1 on).
#pragma once

#include <filesystem>
#include <string>

#include "history/sqlite_handle.h"

namespace zol {

// "ZOLH": marks a database as ours.
inline constexpr int32_t kHistoryApplicationId = 0x5A4F4C48;
inline constexpr int32_t kHistorySchemaVersion = 2;

// The tables, each made only where it is missing.
extern const char* const kHistorySchema;

enum class HistoryOpen {
  kReady,       // open, ours and sound
  kMovedAside,  // the file found was moved aside (see `message`) and a new one is open
  kUpgraded,    // a file of the first format was brought up to date (see `message`)
  // A file of the first format that could not be brought up to date: left
  // exactly as it was (see `message`); trying again would fail again.
  kNotUpgraded,
  kFailed,  // cannot be opened or created now (see `message`); try again later
};

HistoryOpen openHistoryFile(const std::filesystem::path& file, SqliteConnection& db,
                            std::string& message);

// Opens for reading by one query: SQLITE_OK, or the error (SQLITE_CANTOPEN
// when there is no file yet, SQLITE_SCHEMA when the file is of another
// format, not brought up to date).
int openHistoryReader(const std::filesystem::path& file, SqliteConnection& db);
// What openHistoryReader's error means, for a reply.
std::string historyReaderFault(int code);

}  // namespace zol
