// The site password's hash as the HTTP server gets it from the settings file:
// read again whenever the file changed (another inode, size or modification
// time), so that a password set with --set-password or by hand reaches the
// running program, and written when the site changes the password.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_stamp.h"
#include "settings/password_file.h"

namespace zol {

class SettingsPassword : public PasswordFile {
 public:
  using Log = std::function<void(const std::string& line)>;

  // Made just before the core reads `file`; `log` hears what is wrong in a
  // file read again, and each new password.
  SettingsPassword(std::filesystem::path file, Log log);
  // The hash the core read at start.
  void setStartHash(std::string storedHash);

  std::optional<std::string> changedHash() override;
  bool storeHash(const std::string& hash, std::string& message) override;

 private:
  using Stamp = FileStamp;
  Stamp stampNow() const;

  std::filesystem::path file_;
  Log log_;
  std::mutex mutex_;
  Stamp seen_;
  std::string hash_;  // the hash last handed out
};

}  // namespace zol
