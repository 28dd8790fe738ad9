/*
 * Gives the Linux default settings path: the resolved /proc/self/exe, or the invocation name made
 * absolute when that fails, with ".INI" appended rather than replacing any extension.
 */
#include <cerrno>

#include "settings/settings_file.h"

namespace zol {

std::filesystem::path defaultSettingsPath() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) program = std::filesystem::absolute(program_invocation_name, ec);
  return program.string() + ".INI";
}

const char* defaultSettingsPlace() {
  return "the program's path + .INI";
}

}  // namespace zol
