// zol-history-fill FILE [DAYS [RAW_DAYS]]: writes a synthetic history of
// DAYS days (default 400) into FILE, the last RAW_DAYS (default 7) with a
// reading a second, as the program keeps them, for benchmarks and pictures.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/command_line.h"
#include "synthetic_history.h"

int main(int argc, char** argv) {
  if (const auto done = zol::bench::checkArguments(argc, argv, "FILE [DAYS [RAW_DAYS]]", 3,
                                                   "  makes a synthetic history of DAYS days in "
                                                   "FILE, the last RAW_DAYS a reading a second\n"))
    return *done;
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s FILE [DAYS [RAW_DAYS]]\n", argv[0]);
    return 2;
  }
  zol::bench::SyntheticHistory what;
  if (argc > 2) what.days = std::atoi(argv[2]);
  if (argc > 3) what.rawDays = std::atoi(argv[3]);
  if (what.days < 1 || what.rawDays < 0 || what.rawDays > what.days) {
    std::fprintf(stderr, "DAYS must be 1 or more, RAW_DAYS 0 to DAYS\n");
    return 2;
  }
  std::string error;
  if (!zol::bench::makeSyntheticHistory(argv[1], what, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
