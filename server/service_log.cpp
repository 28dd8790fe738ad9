/*
 * Timestamps each line the core logs and appends it to a size-bounded rotating file in the
 * settings file's folder. localTimeNow formats the current local time, and logLine joins that
 * stamp to the line with two spaces.
 */
#include "server/service_log.h"

#include <ctime>

namespace zol {
namespace {

std::string localTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &now);
#else
  localtime_r(&now, &parts);
#endif
  char text[32];
  // strftime returns the stamp's length without its terminating zero; the 19-character stamp fits
  // well within 32 bytes.
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return std::string(text, length);
}

}  // namespace

std::filesystem::path serviceLogPath(const std::filesystem::path& settingsFile) {
  return settingsFile.parent_path() / "zol-server.log";
}

ServiceLog::ServiceLog(std::filesystem::path path, uintmax_t limitBytes)
    : file_(std::move(path), limitBytes) {}

void ServiceLog::logLine(const std::string& line) {
  file_.append(localTimeNow() + "  " + line);
}

}  // namespace zol
