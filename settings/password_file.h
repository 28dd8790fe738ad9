// Where the site password's hash is kept: the program's settings file, which
// the core reads and writes. The server asks it before each login and each
// session check, so a password set elsewhere (--set-password) applies at once.
#pragma once

#include <optional>
#include <string>

namespace zol {

class PasswordFile {
 public:
  virtual ~PasswordFile() = default;

  // The stored hash when the file changed since the last call (empty: none
  // stored any more); nothing when it did not.
  virtual std::optional<std::string> changedHash() = 0;
  // Stores `hash`; false and a message for the user when the file cannot be written.
  virtual bool storeHash(const std::string& hash, std::string& message) = 0;
};

}  // namespace zol
