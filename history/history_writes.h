// The history's two writes: readings in, in one transaction, each also
// counted into its minute and hour rows; and the rows past their retention
// out. The writer thread runs them, and so does the tool that makes a
// synthetic history for the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "history/history_store.h"
#include "history/reading.h"
#include "history/sqlite_handle.h"

namespace zol {

// False (and nothing written) when the transaction fails.
bool writeReadings(SqliteConnection& db, const std::vector<Reading>& readings);
// Removes the raw readings older than `keep.rawDays` and the minute and hour
// rows older than `keep.minuteDays` before `nowMs`.
void keepWithin(SqliteConnection& db, const HistoryRetention& keep, int64_t nowMs);
// Moves every row of device number `from` to `into`: a reading `into` has at
// the same time wins, minute and hour rows are summed. Inside the caller's
// transaction; false when a step failed.
bool mergeDeviceRows(SqliteConnection& db, int64_t from, int64_t into);

}  // namespace zol
