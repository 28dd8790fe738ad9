/*
 * Creates a private temporary folder, then opens a pseudo-terminal pair in raw mode and puts its
 * slave behind a fixed symlink in that folder. unplug removes the link and closes both ends,
 * plugIn builds a new pair, and destroy also removes the folder. plugIn builds its paths from
 * folder_ and path_, so create must run first.
 */
#include "tools/pty_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zol::sim {
namespace {

std::string describe(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool makeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  // On top of cfmakeraw's settings, CLOCAL ignores the modem control lines and CREAD enables the
  // receiver.
  tio.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

PtyPort::~PtyPort() {
  destroy();
}

bool PtyPort::create(std::string& error) {
  char folder[] = "/tmp/zol-sim-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    error = describe("mkdtemp");
    return false;
  }
  folder_ = folder;
  path_ = folder_ + "/ttyZOL0";
  // If the first plug-in fails, the folder is removed as well, so a failed create leaves nothing
  // behind.
  if (!plugIn(error)) {
    destroy();
    return false;
  }
  return true;
}

bool PtyPort::plugIn(std::string& error) {
  if (pluggedIn()) return true;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) {
    error = describe("posix_openpt");
    return false;
  }
  // ptsname_r: tests run several simulators on several threads.
  char slaveName[64];
  int slave = -1;
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slaveName, sizeof slaveName) != 0) {
    error = describe("pseudo-terminal set-up");
  } else if ((slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
    error = describe("open of the pseudo-terminal's slave");
  } else if (!makeRaw(master) || !makeRaw(slave)) {
    error = describe("raw mode");
  } else {
    // Point the stable name at the new terminal in one step.
    const std::string staging = folder_ + "/.ttyZOL0.new";
    // A staging link left over from an earlier attempt would make symlink fail, so it is removed
    // first; rename then replaces the stable name in one step.
    unlink(staging.c_str());
    if (symlink(slaveName, staging.c_str()) != 0 || rename(staging.c_str(), path_.c_str()) != 0) {
      error = describe("symlink");
      unlink(staging.c_str());
    } else {
      master_ = master;
      slave_ = slave;
      return true;
    }
  }
  if (slave >= 0) close(slave);
  close(master);
  return false;
}

void PtyPort::unplug() {
  if (!pluggedIn()) return;
  // The name goes first, so that no one opens a terminal about to hang up.
  unlink(path_.c_str());
  close(slave_);
  close(master_);
  slave_ = -1;
  master_ = -1;
}

void PtyPort::destroy() {
  unplug();
  if (!folder_.empty()) {
    rmdir(folder_.c_str());
    folder_.clear();
  }
}

}  // namespace zol::sim
