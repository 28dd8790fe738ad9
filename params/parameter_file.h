// A parameter file: every setting "/setdata.cgi" takes, with the three
// display sets, as one JSON object that a technician saves from one device
// and restores on it or on the next ones. This holds the file's content and
// how it is written; parameter_file_reader.h reads it back.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/data_zol.h"
#include "device/register_image.h"
#include "device/settings_table.h"

namespace zol {

inline constexpr std::string_view kParameterFileFormat = "zol-settings";
inline constexpr int64_t kParameterFileVersion = 1;
inline constexpr size_t kDisplaySetCount = 3;

// One number per row of kWritableSettings, in its order.
using SettingValues = std::array<int64_t, kWritableSettings.size()>;

struct ParameterFile {
  std::string model;     // UTF-8, without the record's quotes
  std::string firmware;  // UTF-8
  std::string saved;     // ISO 8601 UTC, "2026-03-01T09:30:00Z"
  // The numbers the settings reply carries; a display-set key holds the value
  // of the set in use.
  SettingValues settings{};
  // Each set's values; only the display-set rows (perSet) count here.
  std::array<SettingValues, kDisplaySetCount> displaySets{};
};

// The index of `row` in kWritableSettings.
size_t writableIndex(const SettingField& row);

// The register value a write of the file's `value` for `row` sends: the
// choice's letter or code for a word row, as "/setdata.cgi" converts it otherwise.
// `value` must lie in the row's range (and be one of a word row's values).
int32_t writtenValueOf(const SettingField& row, int64_t value);

// What the record shows once the device has taken that write: -1 and 65535
// are the same register to a signed row, 5 shows as 2 for a parity.
int64_t shownValueOf(const SettingField& row, int64_t value);

// True when a word row has a choice with this value (always true for other rows).
bool isChoiceValue(const SettingField& row, int64_t value);

// The file of a decoded record.
ParameterFile parameterFileOf(const DATA_ZOL& record, std::string saved);

// The file's text: pretty-printed, one key a line, keys in table order, so
// that two files compare well with ordinary tools; ends with a line break.
std::string parameterFileText(const ParameterFile& file);

// The "settings" and "displaySets" members of `file` as parameterFileText
// writes them, each line but the first starting with `indent`, the members'
// own; no line break after the last. A whole line's file writes each device so.
void appendSettingMembers(std::string& out, const ParameterFile& file, const std::string& indent);

// "2026-03-01T09:30:00Z".
std::string utcTimestamp(std::chrono::system_clock::time_point when);

// A download name after the model, the device's name when it has one, the
// Modbus id and the date: "ZOL-2R-display-id5-2026-03-01.json",
// "ZOL-2R-display-Cold-room-id5-2026-03-01.json"; only letters, digits, '-',
// '_' and '.'.
std::string parameterFileName(std::string_view model, unsigned slaveId,
                              std::chrono::system_clock::time_point when,
                              std::string_view deviceName = {});

}  // namespace zol
