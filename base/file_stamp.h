// What tells that a file changed without reading it: which file the name
// leads to, its size and its modification time.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zol {

struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;  // on Windows the volume's file index
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  bool operator==(const FileStamp& other) const = default;
};

// The stamp of the file `file` names now; `exists` false when there is none.
FileStamp fileStamp(const std::filesystem::path& file);

}  // namespace zol
