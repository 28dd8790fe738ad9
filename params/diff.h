// What restoring a parameter file would change on a device: each key, per
// display set for the display keys, whose file value the device does not
// show, in the order the writes go out (display_mode last, so that the sets
// are written before the device switches to another).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "params/parameter_file.h"

namespace zol {

struct SettingChange {
  const SettingField* row = nullptr;
  int set = kNoDisplaySet;  // 0..2 for a display-set key
  int32_t registerNumber = 0;
  int64_t deviceValue = 0;  // what the device shows now
  int64_t fileValue = 0;    // as the file has it
  int32_t written = 0;      // the register value sent
  int64_t expected = 0;     // what the device shows once it has taken the write

  // "offset" or "offset (set 1)".
  std::string name() const;
};

// `device` is a record decoded from a whole poll.
std::vector<SettingChange> parameterDifferences(const ParameterFile& file, const DATA_ZOL& device);

// The value `change` is about as the device shows it in `record`.
int64_t deviceValueOf(const SettingChange& change, const DATA_ZOL& record);

}  // namespace zol
