// Reads a parameter file back and checks it whole before anything is
// written: an unknown or missing key, a value out of its key's range or of
// the wrong type, a version this program does not know, or display values
// that contradict the display set in use refuse the whole file, with one
// message for each bad key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "params/parameter_file.h"

namespace zol {

// False and the problems ("settings.offset: 70000 is out of range
// (-32768..65535)", ...) when the file is refused; `file` is then left as it was.
bool readParameterFile(std::string_view text, ParameterFile& file,
                       std::vector<std::string>& problems);

}  // namespace zol
