// Each device's name and location, kept in the settings file in a section of
// its own: "[Device.<id>.<line>]" with the keys "Name" and "Location". The
// section's name goes through the INI escaping of keys, so any line's name
// survives ('/', ':', '\', spaces: "[Device.5.%2Fdev%2FttyUSB0]"); the id
// comes before the line so that the line may hold anything, dots included.
// Texts are Latin-1, as the site's texts are (UTF-8 in the file).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/device_key.h"
#include "base/device_name_text.h"

namespace zol {

struct DeviceNames {
  std::string name;      // Latin-1
  std::string location;  // Latin-1
};

// The section that holds the device's names.
std::string deviceNamesSection(const DeviceKey& device);

// Every device's names. Never fails: a file that cannot be read, and each
// bad entry (a section that names no device, an unknown key, a text that is
// too long, holds a control character or is beyond Latin-1) add one line to
// `problems` naming the file and the entry's key; the entry is skipped.
std::map<DeviceKey, DeviceNames> readDeviceNames(const std::filesystem::path& file,
                                                 std::vector<std::string>& problems);

// Sets the device's name and location (both; an empty one is kept empty),
// the rest of the file as it was. False with `error`: a text at fault, a
// device that is none (an empty line, an id outside 1 to 247), or "Unable
// to write to <file>" (the file then as it was).
bool writeDeviceNames(const std::filesystem::path& file, const DeviceKey& device,
                      const DeviceNames& names, std::string& error);

// Removes the device's section; true when there was none.
bool removeDeviceNames(const std::filesystem::path& file, const DeviceKey& device,
                       std::string& error);

}  // namespace zol
