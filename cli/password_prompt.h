// Reading the new site password from standard input: on a terminal (or a
// Windows console) with a prompt on standard error and the typing hidden.
#pragma once

#include <string>

namespace zol {

// One line, without its line break; false when input ended before one came.
bool readPasswordLine(std::string& line);

}  // namespace zol
