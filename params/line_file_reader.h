// Reads a whole line's parameter file back and checks it whole, as the
// one-device reader does, before anything is written: each device's part
// has the one-device file's checks (its problems after "device <id>: "), an
// id is a Modbus ID written plainly (1 to 247, at most once), and a name
// and a location come together and may be what the settings file takes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "params/line_file.h"

namespace zol {

// False and the problems when the file is refused; `file` is then left as it was.
bool readLineFile(std::string_view text, LineFile& file, std::vector<std::string>& problems);

// Which file `text` says it is by its "format": for a command that takes
// either; kNeither also for text that is not a JSON object.
enum class ParameterFileKind { kDevice, kLine, kNeither };
ParameterFileKind parameterFileKindOf(std::string_view text);

}  // namespace zol
