#include "web/iso_time.h"

#include <cstdio>
#include <ctime>

namespace zol {

void appendIsoTime(std::string& out, int64_t us, int fractionDigits) {
  constexpr int64_t kMillion = 1000000;
  // Whole seconds rounded down, so that a time before the epoch keeps a
  // fraction that counts forward.
  const int64_t seconds = us >= 0 ? us / kMillion : (us - (kMillion - 1)) / kMillion;
  const int64_t micros = us - seconds * kMillion;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[48];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  if (fractionDigits == 3) {
    n += static_cast<size_t>(
        std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(micros / 1000)));
  } else if (fractionDigits == 6) {
    n += static_cast<size_t>(
        std::snprintf(text + n, sizeof text - n, ".%06d", static_cast<int>(micros)));
  }
  out.append(text, n).push_back('Z');
}

}  // namespace zol
