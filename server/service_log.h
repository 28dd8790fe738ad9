// The log of a program that runs with nobody at its console (the Windows
// service): every line of the core's log, with its local time, in a bounded
// file beside the settings file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/core.h"
#include "server/rotating_log_file.h"

namespace zol {

// "zol-server.log" in the settings file's folder.
std::filesystem::path serviceLogPath(const std::filesystem::path& settingsFile);

class ServiceLog : public CoreListener {
 public:
  static constexpr uintmax_t kLimitBytes = 1024 * 1024;

  explicit ServiceLog(std::filesystem::path path, uintmax_t limitBytes = kLimitBytes);

  void logLine(const std::string& line) override;

 private:
  RotatingLogFile file_;
};

}  // namespace zol
