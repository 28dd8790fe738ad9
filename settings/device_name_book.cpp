/*
 * Keeps the settings file's device names in memory behind one mutex. get copies an entry out,
 * while set writes the file first and updates the map only after that write succeeded.
 */
#include "settings/device_name_book.h"

#include <utility>

namespace zol {

DeviceNameBook::DeviceNameBook(std::filesystem::path file, std::vector<std::string>& problems)
    : file_(std::move(file)), names_(readDeviceNames(file_, problems)) {}

DeviceNames DeviceNameBook::get(const DeviceKey& device) const {
  std::lock_guard lock(mutex_);
  const auto it = names_.find(device);
  // A device with no entry gets default names without being inserted, which keeps get const.
  return it == names_.end() ? DeviceNames{} : it->second;
}

bool DeviceNameBook::set(const DeviceKey& device, const DeviceNames& names, std::string& error) {
  // One change at a time: the file is rewritten whole.
  std::lock_guard lock(mutex_);
  if (!writeDeviceNames(file_, device, names, error)) return false;
  names_[device] = names;
  return true;
}

}  // namespace zol
