// Wall-clock time as the program's replies and logs carry it.
#pragma once

#include <chrono>
#include <cstdint>

namespace zol {

// Milliseconds since 1970-01-01 UTC.
inline int64_t unixMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace zol
