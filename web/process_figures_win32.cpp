#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "web/process_figures.h"

namespace zol {

// Windows' nearest figures under the names the Linux build gives:
//   residentBytes  the working set (GetProcessMemoryInfo), the pages of the
//                  program in memory, as the resident set on Linux;
//   openSockets    every handle the program holds (GetProcessHandleCount):
//                  Windows counts no sockets apart. Sockets are handles too,
//                  so a leak of them shows; the figure is larger than Linux's.
//                  A running program always holds some: 0 is no count (Wine
//                  answers 0), and the sample is left out.
ProcessFigures processFigures() {
  ProcessFigures figures;
  const HANDLE self = ::GetCurrentProcess();
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (::GetProcessMemoryInfo(self, &memory, sizeof memory)) {
    figures.residentBytes = memory.WorkingSetSize;
  }
  DWORD handles = 0;
  if (::GetProcessHandleCount(self, &handles) && handles > 0) figures.openSockets = handles;
  return figures;
}

}  // namespace zol
