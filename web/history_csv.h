// The CSV download of a range of one device's history, streamed a page of readings a
// chunk: "time,temperature,humidity,relay1,relay2", then one reading a line
// (ISO time in ms, tenths as decimals, ON, OFF or empty for a relay not in use).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "history/history_query.h"
#include "http/request.h"
#include "web/download_slots.h"

namespace zol {

inline constexpr std::string_view kHistoryCsvHeader = "time,temperature,humidity,relay1,relay2\r\n";

// One reading's line of the CSV.
void appendCsvLine(std::string& out, const Reading& reading);

// Reads the first page at once, so that a file that cannot be read is still
// a whole error reply (false and `error`); then the source hands out the
// header with that page, and a page a call after it. It holds `slot` until
// it is destroyed. kFailed when a later page cannot be read.
bool historyCsvSource(const std::filesystem::path& file, const DeviceKey& device,
                      HistoryRange range, size_t pageRows, DownloadSlots::Slot slot,
                      ChunkSource& source, std::string& error);

}  // namespace zol
