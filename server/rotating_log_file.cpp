#include "server/rotating_log_file.h"

#include <system_error>

namespace zol {

RotatingLogFile::RotatingLogFile(std::filesystem::path path, uintmax_t limitBytes)
    : path_(std::move(path)), limit_(limitBytes) {}

std::filesystem::path RotatingLogFile::previousPath() const {
  std::filesystem::path previous = path_;
  previous += ".1";
  return previous;
}

bool RotatingLogFile::openCurrent() {
  std::error_code error;
  const uintmax_t existing = std::filesystem::file_size(path_, error);
  size_ = error ? 0 : existing;
  file_.open(path_, std::ios::binary | std::ios::app);
  return file_.is_open();
}

void RotatingLogFile::rotate() {
  file_.close();
  std::error_code error;
  // Removed first: a rename onto an existing file is not allowed everywhere.
  std::filesystem::remove(previousPath(), error);
  std::filesystem::rename(path_, previousPath(), error);
  // A file that could not be moved aside is begun again rather than grown.
  if (error) std::filesystem::remove(path_, error);
}

bool RotatingLogFile::append(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (!file_.is_open() && !openCurrent()) return false;
  const uintmax_t length = line.size() + 2;
  // A file that holds something rotates before it would pass the limit; a
  // single line longer than the limit still goes whole into a file of its own.
  if (size_ > 0 && size_ + length > limit_) {
    rotate();
    if (!openCurrent()) return false;
  }
  file_ << line << "\r\n";
  file_.flush();
  if (!file_) {
    file_.close();
    return false;
  }
  size_ += length;
  return true;
}

}  // namespace zol
