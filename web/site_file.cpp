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
int openRegularFile(const std::filesystem::path& folder, std::string_view document) {
  const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return -1;
  const int fd = openBeneath(folderFd, document, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  ::close(folderFd);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool openSiteFile(const std::filesystem::path& folder, std::string_view document,
                  boost::beast::file& file) {
  const int fd = openRegularFile(folder, document);
  if (fd < 0) return false;
  file.native_handle(fd);
  return true;
}

}  // namespace zol
