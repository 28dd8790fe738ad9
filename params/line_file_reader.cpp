/*
 * Reads a whole line's file. readLineFile checks the header through readFileHeader, then the saved
 * time, then each device's part through readDevice. readDevice adds the name and location checks
 * to the one-device reader's readDeviceTexts and readDeviceValues. Reading goes on past every
 * problem, so one pass reports them all. Only when none is found are the devices given the file's
 * saved time, sorted by id and moved into the caller's LineFile. parameterFileKindOf looks only at
 * "format".
 */
#include "params/line_file_reader.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/device_name_text.h"
#include "base/json_reader.h"
#include "base/latin1.h"
#include "params/device_part_reader.h"

namespace zol {
namespace {

constexpr std::array<std::string_view, 4> kTopKeys{"format", "version", "saved", "devices"};
constexpr std::array<std::string_view, 6> kDeviceKeys{"name",     "location", "model",
                                                      "firmware", "settings", "displaySets"};

template <size_t N>
bool isOneOf(std::string_view key, const std::array<std::string_view, N>& keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// "5" to 5; none for "05", "0", "248", "+5", "" and anything else.
std::optional<uint8_t> idOf(std::string_view key) {
  // An empty key, a key of more than three characters or one with a leading zero is refused, so
  // each id has one spelling: "5" is 5, and "05" is nothing.
  if (key.empty() || key.size() > 3 || key[0] == '0') return std::nullopt;
  int id = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  // Three digits allow up to 999; this holds the Modbus range, so "247" passes and "248" fails.
  if (id > 247) return std::nullopt;
  return static_cast<uint8_t>(id);
}

// A name or a location: a text the settings file can keep.
void readName(const JsonValue& object, std::string_view key, const std::string& where,
              std::string& out, std::vector<std::string>& problems) {
  const JsonValue* value = object.find(key);
  const std::string at = where + std::string(key);
  // Called only when readDevice has found the key. A non-text value is reported, not converted.
  if (value->kind != JsonValue::Kind::kString) {
    problems.push_back(at + ": must be a text, not " + jsonKindName(value->kind));
    return;
  }
  // The text must map to Latin-1 and then pass deviceNameFault in that form, but `out` keeps the
  // UTF-8 text as the file has it.
  const std::optional<std::string> latin1 = utf8ToLatin1(value->text);
  if (!latin1) {
    problems.push_back(at + ": holds a character beyond Latin-1");
    return;
  }
  if (const char* fault = deviceNameFault(*latin1)) {
    problems.push_back(at + " " + fault);
    return;
  }
  out = value->text;
}

void readDevice(const JsonValue& object, const std::string& where, LineFileDevice& device,
                std::vector<std::string>& problems) {
  for (const auto& [key, value] : object.members) {
    if (!isOneOf(key, kDeviceKeys)) problems.push_back(where + "unknown key \"" + key + "\"");
  }
  const bool hasName = object.find("name") != nullptr;
  // Having only one of the two is a problem. With both absent, `named` stays false, and a restore
  // keeps the settings file's own name and location.
  if (hasName != (object.find("location") != nullptr)) {
    problems.push_back(where + "\"name\" and \"location\" go together");
  } else if (hasName) {
    device.named = true;
    readName(object, "name", where, device.name, problems);
    readName(object, "location", where, device.location, problems);
  }
  readDeviceTexts(object, where, device.settings, problems);
  readDeviceValues(object, where, device.settings, problems);
}

}  // namespace

bool readLineFile(std::string_view text, LineFile& file, std::vector<std::string>& problems) {
  problems.clear();
  JsonValue root;
  if (!readFileHeader(text, kLineFileFormat, kLineFileVersion, root, problems)) return false;
  for (const auto& [key, value] : root.members) {
    if (!isOneOf(key, kTopKeys)) problems.push_back("unknown key \"" + key + "\"");
  }
  LineFile read;
  readSavedTime(root, read.saved, problems);
  const JsonValue* devices = root.find("devices");
  if (devices == nullptr) {
    problems.push_back("missing key \"devices\"");
  } else if (devices->kind != JsonValue::Kind::kObject) {
    problems.push_back(std::string("devices: must be an object, not ") +
                       jsonKindName(devices->kind));
  } else if (devices->members.empty()) {
    problems.push_back("devices: lists no device");
  }
  // An empty list to loop over when "devices" is missing or not an object; that problem is already
  // recorded.
  static const std::vector<JsonMember> kNone;
  const bool listed = devices != nullptr && devices->kind == JsonValue::Kind::kObject;
  for (const auto& [key, value] : listed ? devices->members : kNone) {
    const std::optional<uint8_t> id = idOf(key);
    if (!id) {
      problems.push_back("devices: \"" + key + "\" is not a Modbus ID (1 to 247)");
      continue;
    }
    const std::string where = "device " + key + ": ";
    // A device with a bad id or a non-object part is reported and skipped, and it gets no entry in
    // read.devices.
    if (value.kind != JsonValue::Kind::kObject) {
      problems.push_back(where + "must be an object, not " + jsonKindName(value.kind));
      continue;
    }
    LineFileDevice& device = read.devices.emplace_back();
    device.id = *id;
    readDevice(value, where, device, problems);
  }
  if (!problems.empty()) return false;
  // The per-device settings carry the line file's saved time, which is set only once the whole
  // file has passed.
  for (LineFileDevice& device : read.devices) device.settings.saved = read.saved;
  // Devices arrive in the file's member order; sorting gives the rising ids that LineFile holds.
  std::sort(read.devices.begin(), read.devices.end(),
            [](const LineFileDevice& a, const LineFileDevice& b) { return a.id < b.id; });
  file = std::move(read);
  return true;
}

ParameterFileKind parameterFileKindOf(std::string_view text) {
  JsonValue root;
  std::string error;
  // Parses the whole text. Only a JSON object whose text "format" names one of the two formats
  // gets a kind.
  if (!parseJson(text, root, error) || root.kind != JsonValue::Kind::kObject) {
    return ParameterFileKind::kNeither;
  }
  const JsonValue* format = root.find("format");
  if (format == nullptr || format->kind != JsonValue::Kind::kString) {
    return ParameterFileKind::kNeither;
  }
  if (format->text == kParameterFileFormat) return ParameterFileKind::kDevice;
  if (format->text == kLineFileFormat) return ParameterFileKind::kLine;
  return ParameterFileKind::kNeither;
}

}  // namespace zol
