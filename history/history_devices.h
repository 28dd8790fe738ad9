// The devices of the history file: each line and slave id has a row of its
// own in `device`, whose number the readings carry.
#pragma once

#include <cstdint>
#include <optional>

#include "base/device_key.h"
#include "history/sqlite_handle.h"

namespace zol {

// The device's number in `number`, none when the file holds nothing of it.
// False when the file cannot be read (the error is the connection's).
bool findHistoryDevice(const SqliteConnection& db, const DeviceKey& device,
                       std::optional<int64_t>& number);

// The device's number, its row made when it has none. Inside the caller's
// write transaction.
std::optional<int64_t> historyDeviceRow(SqliteConnection& db, const DeviceKey& device);

// The readings stored before the history knew devices (those of no known
// device: empty line, id 0) become `device`'s. A single-device user's history
// thus reads on unchanged under the device the program polls: when `device`
// has no rows yet this is one UPDATE of the row in `device`; when it has
// some, the rows are merged into its own (a reading it has at the same time
// wins, minute and hour rows are summed). One transaction; false when it
// failed and nothing changed. True at once when there is nothing to adopt.
bool adoptLegacyReadings(SqliteConnection& db, const DeviceKey& device);

}  // namespace zol
