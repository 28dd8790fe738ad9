/*
 * Reads and writes the devices' sections of the settings file. readDeviceNames parses the whole
 * file as INI and maps each "Device.<id>.<line>" section to a DeviceKey through deviceOfSection.
 * It then checks each key and value and records one problem line for each entry it skips.
 * writeDeviceNames and removeDeviceNames hand an edit of the parsed file to updateSettingsFile,
 * which rewrites the file. Names are Latin-1 in memory and UTF-8 in the file.
 */
#include "settings/device_names.h"

#include <charconv>
#include <optional>

#include "base/latin1.h"
#include "base/text_file.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"

namespace zol {
namespace {

constexpr std::string_view kSectionPrefix = "Device.";
constexpr const char* kNameKey = "Name";
constexpr const char* kLocationKey = "Location";

bool isDevice(const DeviceKey& device) {
  // Reading and writing share this check: a nonempty line and an id from 1 to 247.
  return !device.line.empty() && device.id >= 1 && device.id <= 247;
}

// None when the section is not a device's; `bad` when it looks like one but
// names none.
std::optional<DeviceKey> deviceOfSection(std::string_view section, bool& bad) {
  // Without the prefix the section is simply not a device's; once the prefix matches, `bad` stays
  // true until the whole name has parsed.
  bad = false;
  if (section.substr(0, kSectionPrefix.size()) != kSectionPrefix) return std::nullopt;
  bad = true;
  section.remove_prefix(kSectionPrefix.size());
  const size_t dot = section.find('.');
  // The id is 1 to 3 digits before the first dot, with no leading zero. "Device.5.COM7" gives id 5
  // and line "COM7", while "Device.05.x", "Device..x" and "Device.1234.x" are bad; later dots
  // belong to the line.
  if (dot == std::string_view::npos || dot == 0 || dot > 3 || section[0] == '0') {
    return std::nullopt;
  }
  unsigned id = 0;
  // from_chars must consume every character up to the dot, so "Device.5a.x" is bad.
  const auto [end, ec] = std::from_chars(section.data(), section.data() + dot, id);
  if (ec != std::errc() || end != section.data() + dot) return std::nullopt;
  DeviceKey device{std::string(section.substr(dot + 1)), static_cast<uint8_t>(id)};
  // The range test uses the unsigned id, so 300 is refused even though its uint8_t cast would
  // wrap; isDevice refuses an empty line after the dot.
  if (id > 247 || !isDevice(device)) return std::nullopt;
  bad = false;
  return device;
}

// For a log line: printable and short.
std::string shown(std::string_view raw) {
  std::string out;
  for (const char c : raw.substr(0, 60)) {
    // Control bytes and DEL become '?'; bytes from 0x80 up pass unchanged.
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  // At most 60 bytes are shown, and "..." marks a cut.
  if (raw.size() > 60) out += "...";
  return out;
}

}  // namespace

std::string deviceNamesSection(const DeviceKey& device) {
  return std::string(kSectionPrefix) + std::to_string(device.id) + "." + device.line;
}

std::map<DeviceKey, DeviceNames> readDeviceNames(const std::filesystem::path& file,
                                                 std::vector<std::string>& problems) {
  std::map<DeviceKey, DeviceNames> devices;
  std::string text, error;
  const std::string prefix = "Settings file " + file.string() + ": ";
  const ReadStatus status = readTextFile(file, kLargestSettingsFile, text, error);
  // Only kFailed adds a problem line; any other status except kOk returns the empty map silently.
  if (status == ReadStatus::kFailed) problems.push_back(prefix + "cannot be read (" + error + ")");
  if (status != ReadStatus::kOk) return devices;
  const IniFile ini(std::move(text));
  std::vector<std::string> badSections;
  for (const IniEntry& entry : ini.entries()) {
    bool bad = false;
    const std::optional<DeviceKey> device = deviceOfSection(entry.section, bad);
    const std::string where = "[" + shown(entry.section) + "] \"" + shown(entry.key) + "\"";
    if (bad) {
      problems.push_back(prefix + where + ": the section names no device (Device.<id 1 to 247>." +
                         "<line>); skipped");
      continue;
    }
    // Sections that belong to no device are left alone without complaint.
    if (!device) continue;
    // The last of a key counts, as everywhere in the file.
    if (entry.key != kNameKey && entry.key != kLocationKey) {
      problems.push_back(prefix + where + " is not a key of a device's names; skipped");
      continue;
    }
    // When a key repeats within a section, only the entry that ini.find returns is used; the other
    // copies are skipped silently.
    if (ini.find(entry.section, entry.key) != &entry.value) continue;
    const std::optional<std::string> value = entry.value.asString();
    const std::optional<std::string> latin1 = value ? utf8ToLatin1(*value) : std::nullopt;
    // deviceNameFault gives null for acceptable Latin-1 text, and otherwise a phrase that
    // completes the problem line.
    const char* fault = !value    ? "is not a text"
                        : !latin1 ? "holds a character beyond Latin-1"
                                  : deviceNameFault(*latin1);
    if (fault != nullptr) {
      problems.push_back(prefix + where + " is \"" + shown(entry.value.raw) + "\", which " + fault +
                         "; skipped");
      continue;
    }
    // operator[] creates the entry, so a device with only a Location gets an empty name.
    DeviceNames& names = devices[*device];
    (entry.key == kNameKey ? names.name : names.location) = *latin1;
  }
  return devices;
}

bool writeDeviceNames(const std::filesystem::path& file, const DeviceKey& device,
                      const DeviceNames& names, std::string& error) {
  if (!isDevice(device)) {
    error = "No device: a line's name and an id from 1 to 247 are needed";
    return false;
  }
  // Both texts are checked before the file is touched, so a bad location also leaves the name
  // unwritten; the error reads "The name " or "The location " followed by the fault.
  for (const auto& [what, text] :
       {std::pair{"The name", &names.name}, std::pair{"The location", &names.location}}) {
    if (const char* fault = deviceNameFault(*text)) {
      error = std::string(what) + " " + fault;
      return false;
    }
  }
  const std::string section = deviceNamesSection(device);
  return updateSettingsFile(
      file,
      [&](IniFile& ini) {
        // Both keys are always written, empty ones too, so an earlier name is cleared rather than
        // kept.
        ini.setString(section, kNameKey, latin1ToUtf8(names.name));
        ini.setString(section, kLocationKey, latin1ToUtf8(names.location));
      },
      error);
}

bool removeDeviceNames(const std::filesystem::path& file, const DeviceKey& device,
                       std::string& error) {
  // The device is not checked here; the section name is built as writeDeviceNames builds it, so
  // both functions touch the same section.
  const std::string section = deviceNamesSection(device);
  return updateSettingsFile(
      file, [&](IniFile& ini) { ini.removeSection(section); }, error);
}

}  // namespace zol
