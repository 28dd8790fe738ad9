/*
 * Opens a path below a folder descriptor without leaving that folder. openBeneath asks the kernel
 * through openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS. Only when that call is unknown
 * (ENOSYS) does it use openBeneathByWalk, which opens one component at a time with O_NOFOLLOW.
 * Both strip leading slashes, and both refuse an empty path or any ".." component with EXDEV.
 */
#include "web/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace zol {
namespace {

std::string_view withoutLeadingSlashes(std::string_view path) {
  // "//a/b" becomes "a/b", and a path of slashes alone becomes empty.
  return path.substr(std::min(path.find_first_not_of('/'), path.size()));
}

bool hasDotDot(std::string_view path) {
  size_t start = 0;
  // The `<=` lets the last component be checked, including an empty one after a trailing slash.
  // "a/../b" is caught, while "a..b" is not.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// -1 with errno, as the system calls do.
int fail(int error) {
  errno = error;
  return -1;
}

// Closes the descriptor it holds when it is destroyed or given another one. Each folder reached by
// the walk is therefore closed as the walk moves on and on every return.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int openBeneathByWalk(int folderFd, std::string_view relative, int flags) {
  relative = withoutLeadingSlashes(relative);
  if (relative.empty() || hasDotDot(relative)) return fail(EXDEV);
  Fd folder(-1);  // the folder reached so far, once past `folderFd`
  int at = folderFd;
  while (true) {
    const size_t slash = relative.find('/');
    const std::string component(relative.substr(0, slash));
    if (slash == std::string_view::npos) {
      // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
      return ::openat(at, component.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    }
    // Repeated slashes are skipped, so "a//b" yields "a" and then "b".
    relative = withoutLeadingSlashes(relative.substr(slash));
    if (component == ".") continue;
    if (relative.empty()) {
      // "dir/": the folder itself is what is asked for.
      return ::openat(at, component.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
    }
    // Each intermediate folder is opened O_PATH with O_NOFOLLOW, so a symbolic link to a folder
    // stops the walk with -1.
    const int next = ::openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    // Reassigning closes the previous folder. The caller's folderFd is never held here, so it
    // stays open.
    folder = next;
    at = next;
  }
}

int openBeneath(int folderFd, std::string_view relative, int flags) {
  relative = withoutLeadingSlashes(relative);
  if (relative.empty() || hasDotDot(relative)) return fail(EXDEV);
  const std::string path(relative);
  open_how how{};
  // O_CLOEXEC is added to the caller's flags, as in the walk.
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, folderFd, path.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) return openBeneathByWalk(folderFd, relative, flags);
  return static_cast<int>(fd);
}

}  // namespace zol
