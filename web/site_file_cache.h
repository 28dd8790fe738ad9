// Small site files kept as last read, so that serving one again costs a stat
// of its path rather than an open, a read and a close. A kept file is served
// only while its name still leads to that very file, unchanged (device,
// inode, size, modification and change times): its bytes are those of a file
// once opened beneath the site's folder, whatever the name now passes through.
// POSIX only.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zol {

class SiteFileCache {
 public:
  // A file changed less than `settled` before it was read is not kept: a
  // second change within the file system's timestamp granularity would go
  // unseen.
  explicit SiteFileCache(std::chrono::milliseconds settled = std::chrono::seconds(1))
      : settled_(settled) {}

  // The bytes of `document` ("/js/main.js") beneath the folder `folderFd`,
  // when kept and still current; null otherwise.
  std::shared_ptr<const std::string> find(int folderFd, std::string_view document) const;
  // Keeps `bytes`, the whole of the file `info` describes, read for `document`.
  void keep(std::string_view document, const struct stat& info, std::string bytes);

  static constexpr size_t kMaxFiles = 256;
  static constexpr size_t kMaxBytes = size_t{4} << 20;

 private:
  struct Kept {
    struct stat info;
    std::shared_ptr<const std::string> bytes;
  };

  const std::chrono::milliseconds settled_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Kept> kept_;
  size_t bytes_ = 0;
};

}  // namespace zol
