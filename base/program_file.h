// Where the running program's own executable is, whatever the working folder.
#pragma once

#include <filesystem>

namespace zol {

// /proc/self/exe, or GetModuleFileNameW on Windows; empty when unknown.
std::filesystem::path runningProgram();

}  // namespace zol
