// A whole line's parameter file: the settings of every device on one RS-485
// line, each under its Modbus id, with its name and location, for a backup
// of the line and its restore device by device. Each device's part holds
// what a one-device file holds (model, firmware, settings, displaySets); the
// "format" differs, so that neither file is taken for the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "params/parameter_file.h"

namespace zol {

inline constexpr std::string_view kLineFileFormat = "zol-line-settings";
inline constexpr int64_t kLineFileVersion = 1;
// 247 devices at about 2.2 KiB each, with room to spare.
inline constexpr size_t kMaxLineFileBytes = 1024 * 1024;

struct LineFileDevice {
  uint8_t id = 0;  // 1..247
  // The name and location the settings file gave it, UTF-8; absent when it
  // gave none, and then a restore leaves the settings file's as they are.
  bool named = false;
  std::string name, location;
  // Its model, firmware and values; `saved` is the line file's.
  ParameterFile settings;
};

struct LineFile {
  std::string saved;                    // ISO 8601 UTC
  std::vector<LineFileDevice> devices;  // ids rising, none twice

  // The device at `id`, or null.
  const LineFileDevice* find(uint8_t id) const;
};

// Pretty-printed like the one-device file, the devices by rising id; ends
// with a line break.
std::string lineFileText(const LineFile& file);

}  // namespace zol
