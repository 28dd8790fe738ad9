#include "base/program_file.h"
#include "settings/settings_file.h"

namespace zol {

// zol-server.exe keeps its settings in zol-server.INI beside it.
std::filesystem::path defaultSettingsPath() {
  std::filesystem::path program = runningProgram();
  if (program.empty()) program = "zol-server.exe";
  return program.replace_extension(".INI");
}

const char* defaultSettingsPlace() {
  return "the program's name with .INI for .exe, beside it";
}

}  // namespace zol
