/*
 * Runs a program as a child process whose standard output, and standard error when asked, arrives
 * through a pipe, and lets a test wait with deadlines for the lines it prints. It also finds a
 * free loopback TCP port and sends a single HTTP GET to it. start spawns the child and keeps the
 * read end of the pipe. readMore is the only reader: it splits the bytes into lines_, which the
 * wait methods search, and checked_ marks where the next waitForLineContaining begins. waitForExit
 * reaps the child and drains its last output, and the destructor kills and reaps a child that is
 * still running.
 */
#include "tests/server/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace zol::testing {

// pid_ is -1 after a failed start or after waitForExit has reaped the child, so only a child that
// is still unreaped gets SIGKILL. The blocking waitpid that follows means no zombie is left
// behind.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         bool withErrors) {
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of any program run later. The dup2 actions give the child
  // descriptors 1 and 2 as copies without that flag, so only those survive its exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  if (withErrors) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn takes program as a path and does not search PATH. argv[0] repeats that path, and
  // environ passes the test's own environment on to the child.
  const int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // The read end is kept even when the spawn failed, and the destructor closes it.
  output_ = pipeFds[0];
  if (failed != 0) pid_ = -1;
  return failed == 0;
}

// Makes one poll and at most one read of up to 4096 bytes. It returns false at the deadline, on a
// poll or read error, or at end of file, so each caller's loop ends in those cases too. The time
// left is rounded down to whole milliseconds, so 0.9 ms left counts as none.
bool ChildProcess::readMore(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd readable{output_, POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(left.count())) != 1) return false;
  char buffer[4096];
  const ssize_t got = ::read(output_, buffer, sizeof buffer);
  if (got <= 0) return false;
  pending_.append(buffer, static_cast<size_t>(got));
  // Only complete lines move into lines_. For example, pending_ "ab\ncd" yields the line "ab" and
  // keeps "cd" until its newline arrives, so an unterminated last line never shows in lines().
  for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    lines_.push_back(pending_.substr(0, end));
    pending_.erase(0, end + 1);
  }
  return true;
}

bool ChildProcess::waitForLineContaining(const std::string& text,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Resumes at checked_, the line after the previous match. Lines that have been read but not
    // yet searched are checked before anything new is read.
    for (; checked_ < lines_.size(); ++checked_) {
      if (lines_[checked_].find(text) != std::string::npos) {
        // With lines "a", "bx", "c" and text "x", the match is at index 1 and checked_ becomes 2,
        // so the next wait starts at "c".
        ++checked_;
        return true;
      }
    }
    if (!readMore(deadline)) return false;
  }
}

// Unlike waitForLineContaining, this searches every line from the first one, whatever checked_
// says, so texts printed before an earlier match still count.
bool ChildProcess::waitForAllOf(const std::vector<std::string>& texts,
                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto printed = [&](const std::string& text) {
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  for (;;) {
    if (std::all_of(texts.begin(), texts.end(), printed)) {
      // Success moves the cursor past every line read so far.
      checked_ = lines_.size();
      return true;
    }
    if (!readMore(deadline)) return false;
  }
}

// The empty text matches every line, so the loop below consumes line after line until the child
// closes its output or 60 s pass without a line.
int ChildProcess::runToEnd(const std::string& program, const std::vector<std::string>& arguments) {
  if (!start(program, arguments, true)) return -1;
  // Lines are read as they come; the wait for the end gives up at its deadline.
  while (waitForLineContaining("", std::chrono::seconds(60))) {
  }
  return waitForExit(std::chrono::seconds(10));
}

// Does nothing once the child has been reaped or never started, so a recycled pid is not
// signalled.
void ChildProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

// Polls with WNOHANG every 10 ms instead of blocking, so the timeout holds. The method returns -1
// at once when there is no child.
int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // Keep what it printed last.
      while (readMore(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
      }
      // A child ended by a signal, such as SIGKILL, is not WIFEXITED, so it reports -1 just like a
      // timeout.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads which one it chose.
// The socket is closed at once so that the child can bind that port.
uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// When the connection, the send or the reading yields nothing usable, reply stays without a status
// line and the answer keeps status 0 and an empty body.
HttpAnswer httpGet(uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      pollfd readable{fd, POLLIN, 0};
      char buffer[4096];
      // Reads until the server closes the connection, which the Connection: close header asks for,
      // or until 3 s pass with nothing to read.
      while (::poll(&readable, 1, 3000) == 1) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  ::close(fd);
  HttpAnswer answer;
  const size_t body = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.1 ", 0) == 0 && body != std::string::npos) {
    // "HTTP/1.1 " is 9 characters long, so atoi starts at the code: "HTTP/1.1 404 Not Found" gives
    // 404. The body is everything after the first blank line, taken as sent, without any decoding.
    answer.status = std::atoi(reply.c_str() + 9);
    answer.body = reply.substr(body + 4);
  }
  return answer;
}

}  // namespace zol::testing
