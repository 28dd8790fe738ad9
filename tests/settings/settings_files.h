// A temporary folder and whole-file reads and writes for the settings file's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/temp_folder.h"

namespace zol::test {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() { path_ = makeUniqueFolder(fs::temp_directory_path(), "zol-settings-"); }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zol::test
