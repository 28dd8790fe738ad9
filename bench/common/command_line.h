// The command line of a bench program: a few values in order, and --help.
// A name that looks like an option must never be taken as a file or a count.
#pragma once

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace zol::bench {

// --help (or -h) prints "Usage: NAME `usage`" and the `details` lines and
// gives 0; an unknown option, or more than `maxValues` values, prints one
// line on standard error and gives 2. Nothing when the program may go on.
inline std::optional<int> checkArguments(int argc, char** argv, const char* usage, int maxValues,
                                         const char* details = "") {
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      std::printf("Usage: %s %s\n%s", name.c_str(), usage, details);
      return 0;
    }
  }
  int values = 0;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    // A negative number is a value, not an option.
    const bool option =
        arg.size() > 1 && arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1])) == 0;
    if (option) {
      std::fprintf(stderr, "%s: unknown option '%s' (see --help)\n", name.c_str(), arg.c_str());
      return 2;
    }
    if (++values > maxValues) {
      std::fprintf(stderr, "%s: unexpected argument '%s' (see --help)\n", name.c_str(),
                   arg.c_str());
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace zol::bench
