// "zol-server --export FILE" and "--import FILE [--dry-run]": a parameter
// file saved from the device, or restored on it, without the site. The
// device is found and read first; the import checks its file before that.
#pragma once

#include <cstdio>
#include <string>

#include "cli/device_session.h"
#include "params/apply.h"

namespace zol {

// Exit codes of both commands.
inline constexpr int kCommandDone = 0;        // exported; every key confirmed
inline constexpr int kCommandIncomplete = 1;  // a key not confirmed; the file not written
inline constexpr int kCommandRefused = 2;     // the file refused, or no device answered

struct ParameterCommand {
  enum class Kind { kExport, kImport } kind = Kind::kExport;
  std::string file;
  bool dryRun = false;  // import: print the differences, write nothing
  LineKeys lineKeys;    // import: the keys of the device's place on the line to write too
  ApplyTimings timings;
};

// Runs one command; what it did goes to `out` (one line per key, then a
// summary), what went wrong and warnings to `err`.
int runParameterCommand(const ParameterCommand& command, DeviceSessionOptions device,
                        std::FILE* out, std::FILE* err);

}  // namespace zol
