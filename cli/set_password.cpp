/*
 * Both entry points read one line, drop a trailing CR and pass it to storePassword. storePassword
 * checks the line with passwordProblem, hashes it and writes the hash to the settings file. It
 * returns 1 at the first failure and 0 after printing the confirmation.
 */
#include "cli/set_password.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "cli/password_prompt.h"
#include "settings/password.h"
#include "settings/settings_file.h"

namespace zol {

namespace {

bool readLine(std::istream& input, std::string& line) {
  if (!std::getline(input, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int storePassword(bool gotLine, const std::string& password,
                  const std::filesystem::path& settingsFile, std::FILE* out, std::FILE* err) {
  if (!gotLine) {
    std::fprintf(err, "No password given on standard input.\n");
    return 1;
  }
  if (const std::string problem = passwordProblem(password); !problem.empty()) {
    std::fprintf(err, "%s\n", problem.c_str());
    return 1;
  }
  std::string hash;
  // A hashing exception becomes a message and exit code 1 instead of escaping to the caller.
  try {
    hash = hashPassword(password);
  } catch (const std::exception& e) {
    std::fprintf(err, "Cannot hash the password: %s\n", e.what());
    return 1;
  }
  std::string error;
  if (!writePasswordHash(settingsFile, hash, error)) {
    std::fprintf(err, "%s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "The site password was changed in %s\n", settingsFile.string().c_str());
  return 0;
}

}  // namespace

int setPasswordFromInput(std::istream& input, const std::filesystem::path& settingsFile,
                         std::FILE* out, std::FILE* err) {
  std::string password;
  const bool gotLine = readLine(input, password);
  return storePassword(gotLine, password, settingsFile, out, err);
}

int setPasswordFromStdin(const std::filesystem::path& settingsFile) {
  std::string password;
  // readPasswordLine gives the prompt and hidden typing, and drops the CR itself.
  const bool gotLine = readPasswordLine(password);
  return storePassword(gotLine, password, settingsFile, stdout, stderr);
}

}  // namespace zol
