// A synthetic history for the benchmarks and the site's pictures: a room's
// temperature and humidity swinging by day and by season, relays following
// them, and gaps where the program was stopped or the device was gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zol::bench {

struct SyntheticHistory {
  int days = 400;     // back from `endMs`
  int rawDays = 7;    // of them with a reading a second; before, one a minute
  int64_t endMs = 0;  // 0: now
};

// Writes into `file` (a new file, or one of ours) through the history's own
// writes, keeps it within the retention and compacts it. The readings are
// no known device's (DeviceKey{}): the first device a program on the file
// polls takes them over. False and `error` on failure.
bool makeSyntheticHistory(const std::filesystem::path& file, const SyntheticHistory& what,
                          std::string& error);

}  // namespace zol::bench
