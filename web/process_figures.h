// The process's own figures for the metrics reply: read from /proc/self, or
// from the Windows API (process_figures_win32.cpp).
#pragma once

#include <cstdint>
#include <optional>

namespace zol {

struct ProcessFigures {
  std::optional<uint64_t> residentBytes;
  std::optional<uint64_t> openSockets;  // listening, serving and outgoing alike
};

ProcessFigures processFigures();

}  // namespace zol
