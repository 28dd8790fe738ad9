#include "web/process_figures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zol {

ProcessFigures processFigures() {
  ProcessFigures figures;
  // statm: total size, then the resident pages.
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  if (statm >> size >> resident) {
    figures.residentBytes = resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  std::error_code ec;
  uint64_t sockets = 0;
  // The iteration's own descriptor is in the list too; it is no socket.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code linkError;
    const std::filesystem::path target = std::filesystem::read_symlink(it->path(), linkError);
    if (!linkError && target.native().starts_with("socket:")) ++sockets;
  }
  if (!ec) figures.openSockets = sockets;
  return figures;
}

}  // namespace zol
