/*
 * Gives back a kept file's bytes only while a fresh no-follow stat of its name, taken beneath the
 * held folder, still matches the stat saved when it was kept. New bytes are kept only when they
 * are the whole file, small, and settled. find stats outside the lock and compares under it. keep
 * builds its shared buffer outside the lock and empties the whole map when either limit would be
 * passed.
 */
#include "web/site_file_cache.h"

#include <fcntl.h>

#include <ctime>

namespace zol {
namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

}  // namespace

std::shared_ptr<const std::string> SiteFileCache::find(int folderFd,
                                                       std::string_view document) const {
  // Leading slashes are skipped so that the name is relative to folderFd, and "" or "/" alone
  // gives npos and null. The map key keeps the slashes, so "/a" and "//a" are two entries.
  const size_t start = document.find_first_not_of('/');
  if (start == std::string_view::npos) return nullptr;
  const std::string key(document);
  struct stat now {};
  // A link as the last name is its own inode, never a kept file's.
  if (::fstatat(folderFd, key.c_str() + start, &now, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  std::lock_guard lock(mutex_);
  const auto found = kept_.find(key);
  if (found == kept_.end() || !sameFile(found->second.info, now)) return nullptr;
  return found->second.bytes;
}

void SiteFileCache::keep(std::string_view document, const struct stat& info, std::string bytes) {
  if (static_cast<size_t>(info.st_size) != bytes.size() || bytes.size() > kMaxBytes) return;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto changed =
      std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec);
  const auto read = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  if (read - changed < settled_) return;
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard lock(mutex_);
  // Names are the client's, so many names of one file could fill it: start
  // over rather than grow.
  if (kept_.size() >= kMaxFiles || bytes_ + shared->size() > kMaxBytes) {
    kept_.clear();
    bytes_ = 0;
  }
  // A replaced entry's old size is taken off first, so bytes_ stays the sum of the kept sizes.
  Kept& slot = kept_[std::string(document)];
  if (slot.bytes) bytes_ -= slot.bytes->size();
  bytes_ += shared->size();
  slot = Kept{info, std::move(shared)};
}

}  // namespace zol
