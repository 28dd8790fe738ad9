/*
 * Fills a FileStamp from POSIX stat(). Any stat failure returns the default stamp with exists
 * false, so a missing file and an unreachable one compare equal.
 */
#include "base/file_stamp.h"

#include <sys/stat.h>

namespace zol {

FileStamp fileStamp(const std::filesystem::path& file) {
  FileStamp stamp;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = static_cast<uint64_t>(info.st_size);
  stamp.modifiedSeconds = info.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = info.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace zol
