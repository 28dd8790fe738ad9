// "zol-server --export FILE" and "--import FILE [--dry-run]": a parameter
// file saved from the device, or restored on it, without the site. The
// device is found and read first; the import checks its file before that.
// With several devices (several --id, --whole-line, a whole line's file)
// they are worked on one after the other, each with a session of its own:
// the port is the command's alone while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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
  // The devices, in order; none or one: the device a session finds (its
  // options' id). Several: a whole line's file on export; on import, the
  // one-device file onto each, or of a line's file only their parts.
  std::vector<uint8_t> ids;
  bool wholeLine = false;                      // export: every device the line answers with
  std::chrono::milliseconds scanTimeout{100};  // each id's wait with wholeLine
  // Where the devices' names and locations are kept; empty: none are read or written.
  std::filesystem::path settingsFile;
};

// Runs one command; what it did goes to `out` (one line per key, then a
// summary), what went wrong and warnings to `err`.
int runParameterCommand(const ParameterCommand& command, DeviceSessionOptions device,
                        std::FILE* out, std::FILE* err);

}  // namespace zol
