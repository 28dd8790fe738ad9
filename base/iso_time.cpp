#include "base/iso_time.h"

#include <chrono>
#include <cstdio>

namespace zol {

void appendIsoTime(std::string& out, int64_t us, int fractionDigits) {
  using namespace std::chrono;
  // The calendar of <chrono> rather than gmtime: Windows' gmtime refuses
  // times before the epoch and after the year 3000. floor keeps a fraction
  // that counts forward before the epoch too.
  const sys_time<microseconds> t{microseconds{us}};
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> time{t - day};
  char text[64];
  int n = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int{date.year()}, unsigned{date.month()},
      unsigned{date.day()}, static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  const auto micros = static_cast<int>(time.subseconds().count());
  if (fractionDigits == 3) {
    n += std::snprintf(text + n, sizeof text - n, ".%03d", micros / 1000);
  } else if (fractionDigits == 6) {
    n += std::snprintf(text + n, sizeof text - n, ".%06d", micros);
  }
  out.append(text, static_cast<size_t>(n)).push_back('Z');
}

}  // namespace zol
