// Bringing a history file of the first format (one device, readings keyed by
// time alone) up to the per-device one, in place and in one transaction: a
// failure at any step, or the program killed midway, leaves the file exactly
// as it was. Its readings become those of no known device (empty line, id 0)
// until the program adopts its default device (see adoptLegacyReadings).
#pragma once

#include <string>

#include "history/sqlite_handle.h"

namespace zol {

inline constexpr int32_t kFirstHistorySchemaVersion = 1;

// SQLITE_OK (then the file is compacted too), or the error of the step that
// failed (then `error` names the step and SQLite's reason) and everything is
// rolled back.
int upgradeFirstHistoryFormat(SqliteConnection& db, std::string& error);

}  // namespace zol
