// mkdtemp's promise on every system: a new, empty folder of a unique name.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace zol::test {

// A folder made for the caller under `parent`, named `prefix` and random
// letters; empty when none could be made.
inline std::filesystem::path makeUniqueFolder(const std::filesystem::path& parent,
                                              const std::string& prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    std::error_code ec;
    // False without an error: the name is taken, try another.
    if (std::filesystem::create_directory(parent / name, ec)) return parent / name;
    if (ec) return {};
  }
  return {};
}

}  // namespace zol::test
