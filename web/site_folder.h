// The site's folder, held open from the start so that a request opens only
// its own file beneath it. Where it cannot be held (it does not exist yet,
// or on Windows), each request opens the folder by its path.
#pragma once

#include <filesystem>
#include <memory>

#ifndef _WIN32
#include "web/site_file_cache.h"
#endif

namespace zol {

class SiteFolder {
 public:
  SiteFolder() = default;
  // Implicit, so that a path may be given wherever the folder is asked for.
  SiteFolder(std::filesystem::path path);  // NOLINT(google-explicit-constructor)

  const std::filesystem::path& path() const { return path_; }
  // The open folder (an O_PATH descriptor), or -1.
  int handle() const { return held_ ? held_->fd : -1; }
#ifndef _WIN32
  // The small files read from it, kept for the next request; null when the
  // folder is not held.
  SiteFileCache* cache() const {
    return held_ ? &held_->cache : nullptr;
  }
#endif

 private:
  struct Held {
    explicit Held(int f) : fd(f) {}
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    const int fd;
#ifndef _WIN32
    mutable SiteFileCache cache;
#endif
  };
  std::filesystem::path path_;
  std::shared_ptr<const Held> held_;  // shared by the copies
};

}  // namespace zol
