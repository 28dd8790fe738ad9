/*
 * Opens the folder once as an O_PATH directory descriptor; when that fails, held_ stays null and
 * handle() gives -1.
 */
#include "web/site_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zol {

SiteFolder::SiteFolder(std::filesystem::path path) : path_(std::move(path)) {
#ifndef _WIN32
  const int fd = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) held_ = std::make_shared<const Held>(fd);
#endif
}

SiteFolder::Held::~Held() {
#ifndef _WIN32
  ::close(fd);
#endif
}

}  // namespace zol
