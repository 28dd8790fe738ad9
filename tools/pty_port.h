// The simulator's end of the line: a pseudo-terminal reached by the program
// through a stable name (a symlink in a private folder), so that the port
// can vanish and come back under the same name, as a USB adapter does.
#pragma once

#include <string>

namespace zol::sim {

class PtyPort {
 public:
  PtyPort() = default;
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Makes the private folder and plugs in the first pseudo-terminal.
  bool create(std::string& error);
  // A new pseudo-terminal, raw on both sides, behind the stable name.
  bool plugIn(std::string& error);
  // Hangs up the line: the program's open port sees the hang-up and the
  // stable name disappears.
  void unplug();
  // Unplugs and removes the private folder.
  void destroy();

  bool pluggedIn() const { return master_ >= 0; }
  // Non-blocking; -1 while unplugged.
  int masterFd() const { return master_; }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
  int master_ = -1;
  // Held open so that the master never reads EIO while the program has the
  // port closed; the program's own open and flock are unaffected.
  int slave_ = -1;
};

}  // namespace zol::sim
