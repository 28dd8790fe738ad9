// libFuzzer target: arbitrary bytes as a parameter file, one device's or a
// whole line's. The strict JSON reader and the file's check must refuse with
// a message or accept; a file accepted must hold only values in range (and a
// line's, ids from 1 to 247 once each, rising, and names the settings file
// takes), write back to a text that reads the same, and compare with a
// record without fault.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/device_name_text.h"
#include "base/json_reader.h"
#include "base/latin1.h"
#include "params/diff.h"
#include "params/file_reader.h"
#include "params/line_file.h"
#include "params/line_file_reader.h"
#include "params/parameter_file.h"

namespace {

void checkValues(const zol::ParameterFile& file) {
  for (const zol::SettingField& row : zol::kWritableSettings) {
    const size_t i = zol::writableIndex(row);
    if (file.settings[i] < row.range.min || file.settings[i] > row.range.max) std::abort();
  }
  const zol::DATA_ZOL device;
  for (const zol::SettingChange& change : zol::parameterDifferences(file, device)) {
    if (change.expected == change.deviceValue) std::abort();
  }
}

bool sameValues(const zol::ParameterFile& a, const zol::ParameterFile& b) {
  return a.settings == b.settings && a.displaySets == b.displaySets && a.model == b.model &&
         a.firmware == b.firmware && a.saved == b.saved;
}

void checkName(const std::string& utf8) {
  const std::optional<std::string> latin1 = zol::utf8ToLatin1(utf8);
  if (!latin1 || zol::deviceNameFault(*latin1) != nullptr) std::abort();
}

int lineFile(const std::string& text) {
  zol::LineFile file;
  std::vector<std::string> problems;
  if (!zol::readLineFile(text, file, problems)) {
    if (problems.empty()) std::abort();
    return 0;
  }
  if (file.devices.empty()) std::abort();
  int last = 0;
  for (const zol::LineFileDevice& device : file.devices) {
    if (device.id <= last || device.id > 247) std::abort();
    last = device.id;
    if (device.named) {
      checkName(device.name);
      checkName(device.location);
    }
    checkValues(device.settings);
  }
  zol::LineFile again;
  if (!zol::readLineFile(zol::lineFileText(file), again, problems)) std::abort();
  if (again.saved != file.saved || again.devices.size() != file.devices.size()) std::abort();
  for (size_t i = 0; i < file.devices.size(); ++i) {
    const zol::LineFileDevice& a = file.devices[i];
    const zol::LineFileDevice& b = again.devices[i];
    if (a.id != b.id || a.named != b.named || a.name != b.name || a.location != b.location ||
        !sameValues(a.settings, b.settings)) {
      std::abort();
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zol::JsonValue value;
  std::string error;
  if (!zol::parseJson(text, value, error) && error.empty()) std::abort();

  if (zol::parameterFileKindOf(text) == zol::ParameterFileKind::kLine) return lineFile(text);

  zol::ParameterFile file;
  std::vector<std::string> problems;
  if (!zol::readParameterFile(text, file, problems)) {
    if (problems.empty()) std::abort();
    return 0;
  }
  checkValues(file);
  zol::ParameterFile again;
  if (!zol::readParameterFile(zol::parameterFileText(file), again, problems)) std::abort();
  if (!sameValues(again, file)) std::abort();
  return 0;
}
