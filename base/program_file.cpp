/*
 * Finds the running program's executable by reading the /proc/self/exe link, giving an empty path
 * when the link cannot be read.
 */
#include "base/program_file.h"

namespace zol {

std::filesystem::path runningProgram() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return program;
}

}  // namespace zol
