// A program run as a child process whose standard output is read line by
// line with deadlines, and a plain HTTP GET on loopback. No Qt.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zol::testing {

class ChildProcess {
 public:
  ~ChildProcess();  // kills the child if it still runs
  // `withErrors`: standard error comes into the same lines as standard output.
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             bool withErrors = false);

  // The next line that contains `text` (lines before it are kept), or false at the deadline.
  bool waitForLineContaining(const std::string& text, std::chrono::milliseconds timeout);
  // Every one of `texts` in some line printed so far, in any order: for lines
  // that threads of the child print side by side. Later waits start after them.
  bool waitForAllOf(const std::vector<std::string>& texts, std::chrono::milliseconds timeout);
  // Starts `program` with standard error in the lines, reads them until it
  // ends and gives its exit status: -1 when it could not start or did not end (as waitForExit).
  int runToEnd(const std::string& program, const std::vector<std::string>& arguments);
  void signal(int number);
  // The exit status, or -1 when the child did not end in time (or ended by a signal).
  int waitForExit(std::chrono::milliseconds timeout);
  const std::vector<std::string>& lines() const { return lines_; }
  pid_t pid() const { return pid_; }

 private:
  bool readMore(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  size_t checked_ = 0;
};

uint16_t freeLoopbackPort();
// The status code and body of a GET, or status 0 when nothing answers in time.
struct HttpAnswer {
  int status = 0;
  std::string body;
};
HttpAnswer httpGet(uint16_t port, const std::string& path);

}  // namespace zol::testing
