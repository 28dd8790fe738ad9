// The devices' names and locations as the settings file keeps them
// (device_names.h), read once at start and kept in step with each change
// made through the book, so that a page polled every second reads no file.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "settings/device_names.h"

namespace zol {

class DeviceNameBook {
 public:
  // The file's faults go to `problems`, as readDeviceNames says them.
  DeviceNameBook(std::filesystem::path file, std::vector<std::string>& problems);

  // Empty names for a device the file does not name.
  DeviceNames get(const DeviceKey& device) const;
  // As writeDeviceNames; the book changes only when the file did.
  bool set(const DeviceKey& device, const DeviceNames& names, std::string& error);

 private:
  mutable std::mutex mutex_;
  const std::filesystem::path file_;
  std::map<DeviceKey, DeviceNames> names_;
};

}  // namespace zol
