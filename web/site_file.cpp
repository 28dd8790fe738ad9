#include "web/site_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "web/open_beneath.h"

namespace zol {
namespace {

// Opens a regular file beneath the folder for reading; -1 for anything else,
// and for a path through a symbolic link. O_NONBLOCK keeps a FIFO placed in
// the folder from blocking the connection's thread.
int openRegularFile(const SiteFolder& folder, std::string_view document, uint64_t& size) {
  const bool held = folder.handle() >= 0;
  const int folderFd =
      held ? folder.handle() : ::open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return -1;
  const int fd = openBeneath(folderFd, document, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!held) ::close(folderFd);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = static_cast<uint64_t>(info.st_size);
  return fd;
}

}  // namespace

bool openSiteFile(const SiteFolder& folder, std::string_view document, boost::beast::file& file,
                  uint64_t& size) {
  const int fd = openRegularFile(folder, document, size);
  if (fd < 0) return false;
  file.native_handle(fd);
  return true;
}

}  // namespace zol

namespace zol {

bool keptSiteFile(const SiteFolder& folder, std::string_view document, std::string& bytes) {
  SiteFileCache* const cache = folder.cache();
  if (cache == nullptr) return false;
  const std::shared_ptr<const std::string> kept = cache->find(folder.handle(), document);
  if (!kept) return false;
  bytes = *kept;
  return true;
}

void keepSiteFile(const SiteFolder& folder, std::string_view document,
                  const boost::beast::file& file, const std::string& bytes) {
  SiteFileCache* const cache = folder.cache();
  struct stat info {};
  if (cache == nullptr || ::fstat(file.native_handle(), &info) != 0) return;
  cache->keep(document, info, bytes);
}

}  // namespace zol
