// zol-server polling a paced simulated line of a given number of devices:
// its resident memory once every device's readings have come.
#pragma once

#include <cstdint>
#include <string>

namespace zol::bench {

struct ServerMemory {
  long residentKiB = -1;  // median of the samples; -1 when the server never listed every device
  std::string failure;    // why, when it did not
};

// Runs `program` (zol-server) with `--id 1 ... --id devices` against the
// simulator paced at `baud`, 8E1, and samples its VmRSS once the line's
// document shows every device with readings.
ServerMemory measureServerMemory(const std::string& program, int devices, int32_t baud);

}  // namespace zol::bench
