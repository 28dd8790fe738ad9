// A log file that stays small: once the next line would take it past its
// limit it becomes "<name>.1" (replacing the previous one) and a new file
// begins, so at most two files of about the limit each are ever kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace zol {

class RotatingLogFile {
 public:
  RotatingLogFile(std::filesystem::path path, uintmax_t limitBytes);

  // Appends `line` and a line break, whole, to the current file, and flushes
  // it. False when the file cannot be written (the line is lost, nothing else).
  bool append(const std::string& line);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path previousPath() const;

 private:
  bool openCurrent();
  void rotate();

  std::filesystem::path path_;
  uintmax_t limit_;
  std::mutex mutex_;
  std::ofstream file_;
  uintmax_t size_ = 0;
};

}  // namespace zol
