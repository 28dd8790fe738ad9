/*
 * Reads one line of standard input as the password. On a terminal it prompts on standard error and
 * turns echo off for the read, then restores the saved terminal mode.
 */
#include "cli/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace zol {

bool readPasswordLine(std::string& line) {
  termios saved{};
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::fprintf(stderr, "New site password: ");
    std::fflush(stderr);
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  const bool gotLine = static_cast<bool>(std::getline(std::cin, line));
  // A trailing CR is dropped, so "abc" followed by CR yields "abc".
  if (gotLine && !line.empty() && line.back() == '\r') line.pop_back();
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  return gotLine;
}

}  // namespace zol
