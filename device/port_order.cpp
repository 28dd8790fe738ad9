// The order of the port scan, the same on every system.
#include <cctype>
#include <set>
#include <string_view>

#include "device/serial_ports.h"

namespace zol {

bool naturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t iEnd = i, jEnd = j;
      while (iEnd < a.size() && isDigit(a[iEnd])) ++iEnd;
      while (jEnd < b.size() && isDigit(b[jEnd])) ++jEnd;
      // Compare the runs as numbers without converting: strip leading zeros,
      // then the longer run is the larger number.
      size_t iStart = i, jStart = j;
      while (iStart + 1 < iEnd && a[iStart] == '0') ++iStart;
      while (jStart + 1 < jEnd && b[jStart] == '0') ++jStart;
      const std::string_view x(a.data() + iStart, iEnd - iStart);
      const std::string_view y(b.data() + jStart, jEnd - jStart);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = iEnd;
      j = jEnd;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

std::vector<std::string> portsToProbe(const std::vector<std::string>& extra,
                                      const std::vector<std::string>& enumerated, size_t limit) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto* list : {&extra, &enumerated}) {
    for (const std::string& name : *list) {
      if (names.size() >= limit) return names;
      if (seen.insert(name).second) names.push_back(name);
    }
  }
  return names;
}

}  // namespace zol
