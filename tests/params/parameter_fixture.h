// What the parameter file tests share: a device's record and an editor of file texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "device/register_image.h"
#include "params/parameter_file.h"

namespace zol {

// The record of a device with every register at the simulator's defaults,
// display set 1 in use.
inline DATA_ZOL deviceRecord() {
  RegisterImage image{};
  DATA_ZOL record;
  for (const SettingField& row : kSettingsTable) {
    for (size_t set = 0; set < 3; ++set) {
      if (!table::readsARegister(row.decode)) continue;
      const size_t at = registerImageOffset(row.function, row.sourceRegister(set));
      image[at] = static_cast<uint8_t>(static_cast<uint16_t>(row.initial[set]) >> 8);
      image[at + 1] = static_cast<uint8_t>(row.initial[set]);
    }
  }
  image[registerImageOffset(kReadHoldingRegisters, 125) + 1] = 1;  // display_mode
  DecodeDeviceData(image, record);
  record.model = "ZOL-2R display";
  record.firmware =
      "v2.14 \xb0"
      "C";  // a Latin-1 degree sign
  return record;
}

inline const SettingField& row(std::string_view key) {
  return *findWritableSetting(key);
}

inline std::string fileText(const DATA_ZOL& record) {
  return parameterFileText(parameterFileOf(record, "2026-03-01T09:30:00Z"));
}

// `text` with the first `from` after `after` replaced by `to`.
inline std::string edited(std::string text, const std::string& after, const std::string& from,
                          const std::string& to) {
  const size_t start = text.find(after);
  EXPECT_NE(start, std::string::npos) << after;
  const size_t at = text.find(from, start);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace zol
