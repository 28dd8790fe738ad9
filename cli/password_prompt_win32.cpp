/*
 * Reads one line of standard input as the password. On a console it prompts on standard error and
 * clears ENABLE_ECHO_INPUT for the read, then restores the saved console mode.
 */
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "cli/password_prompt.h"

namespace zol {

bool readPasswordLine(std::string& line) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  // A pipe or file fails GetConsoleMode, so redirected input is read with no prompt.
  const bool console = input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &saved) != 0;
  if (console) {
    std::fprintf(stderr, "New site password: ");
    std::fflush(stderr);
    ::SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  const bool gotLine = static_cast<bool>(std::getline(std::cin, line));
  if (gotLine && !line.empty() && line.back() == '\r') line.pop_back();
  if (console) {
    ::SetConsoleMode(input, saved);
    std::fprintf(stderr, "\n");
  }
  return gotLine;
}

}  // namespace zol
