// --set-password: reads a new site password from standard input (one line),
// stores its salted hash in the settings file and prints a confirmation.
#pragma once

#include <cstdio>
#include <filesystem>
#include <istream>

namespace zol {

// Returns the exit code. The password is never printed.
int setPasswordFromInput(std::istream& input, const std::filesystem::path& settingsFile,
                         std::FILE* out, std::FILE* err);

// The same, reading the process's standard input, with echo off at a terminal.
int setPasswordFromStdin(const std::filesystem::path& settingsFile);

}  // namespace zol
