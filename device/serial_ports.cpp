#include "device/serial_ports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zol {

bool isSerialDevice(const std::string& name, std::string& message) {
  struct stat info {};
  if (name.empty() || ::stat(name.c_str(), &info) != 0) {
    message = "There is no port '" + name + "'";
    return false;
  }
  if (!S_ISCHR(info.st_mode)) {
    message = "'" + name + "' is not a serial device";
    return false;
  }
  // Non-blocking: a modem line without carrier must not hold us up.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Held exclusively (by us, or by another program): a terminal all the same.
    if (errno == EBUSY) return true;
    message = "'" + name + "' cannot be opened";
    return false;
  }
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  if (!terminal) message = "'" + name + "' is not a serial device";
  return terminal;
}

std::vector<std::string> listSerialPorts(const std::string& devDir) {
  static constexpr std::array<std::string_view, 5> kPrefixes = {"ttyS", "ttyUSB", "ttyACM",
                                                                "ttyAMA", "rfcomm"};
  std::vector<std::string> names;
  std::error_code error;
  // Incremented with an error code: a directory that changes under the scan
  // ends the listing instead of throwing.
  for (std::filesystem::directory_iterator it(devDir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    for (std::string_view prefix : kPrefixes) {
      // A prefix followed by a number: ttyS0 yes, ttySomething no.
      if (name.size() > prefix.size() && name.starts_with(prefix) &&
          std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        names.push_back(name);
        break;
      }
    }
  }
  std::sort(names.begin(), names.end(), naturalLess);
  const std::string dir = devDir.ends_with('/') ? devDir : devDir + "/";
  for (std::string& name : names) name = dir + name;
  return names;
}

}  // namespace zol
