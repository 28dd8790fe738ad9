// The export and import of parameter files for several devices of one line:
// the line is asked first which of them answer, then each device is read
// (and restored) with a session of its own, one after the other. Every line
// printed for one device starts with "id <its id>: ".
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "cli/parameter_command.h"
#include "params/line_file.h"

namespace zol {

// A whole line's file of the command's ids, or with wholeLine of every
// device that answers. Exit 0 when every device was saved, 1 when one could
// not be (the others are saved), 2 when none answered.
int exportLine(const ParameterCommand& command, const DeviceSessionOptions& device, std::FILE* out,
               std::FILE* err);

// What one device gets from the file.
struct ImportPart {
  uint8_t id = 0;
  const ParameterFile* settings = nullptr;
  const LineFileDevice* names = nullptr;  // a line's part with a name and a location; else null
};

// Restores each part on the device at its id. Refused (2) before anything
// is written when a part's device does not answer, or addr_rs485 is written
// and would leave two devices at one address (`oneFileForAll`: the parts
// share one file). Exit 0 when every device took every key, else 1.
int importParts(const ParameterCommand& command, const std::vector<ImportPart>& parts,
                bool oneFileForAll, const DeviceSessionOptions& device, std::FILE* out,
                std::FILE* err);

}  // namespace zol
