// One parameter file restored on one device that a session has read whole,
// or only compared with it (--dry-run), and the lines that say how it went:
// one per key, then a summary, each after `prefix` ("" for the only device,
// "id 5: " for one of several).
#pragma once

#include <cstdio>
#include <string>

#include "cli/device_session.h"
#include "params/apply.h"
#include "params/parameter_file.h"

namespace zol {

struct RestoreOptions {
  bool dryRun = false;
  LineKeys lineKeys;
  ApplyTimings timings;
  std::string prefix;
};

// True when the device holds every value of the file afterwards (or, with
// dryRun, the differences were shown); false when a key written was not confirmed.
bool restoreOnDevice(const ParameterFile& file, DeviceSession& session,
                     const RestoreOptions& options, std::FILE* out, std::FILE* err);

// Writes `line` and a line break, and flushes: a script reads it at once.
void printLine(std::FILE* to, const std::string& line);

// "\"ZOL-2R display\" (Modbus ID 5 on /dev/ttyUSB0)".
std::string deviceNameOf(DeviceSession& session);

}  // namespace zol
