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

}  // namespace zol
