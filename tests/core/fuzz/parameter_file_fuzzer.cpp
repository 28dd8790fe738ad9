// libFuzzer target: arbitrary bytes as a parameter file. The strict JSON
// reader and the file's check must refuse with a message or accept; a file
// accepted must hold only values in range, write back to a text that reads
// the same, and compare with a record without fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "params/diff.h"
#include "params/file_reader.h"
#include "params/parameter_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zol::JsonValue value;
  std::string error;
  if (!zol::parseJson(text, value, error) && error.empty()) std::abort();

  zol::ParameterFile file;
  std::vector<std::string> problems;
  if (!zol::readParameterFile(text, file, problems)) {
    if (problems.empty()) std::abort();
    return 0;
  }
  for (const zol::SettingField& row : zol::kWritableSettings) {
    const size_t i = zol::writableIndex(row);
    if (file.settings[i] < row.range.min || file.settings[i] > row.range.max) std::abort();
  }
  zol::ParameterFile again;
  if (!zol::readParameterFile(zol::parameterFileText(file), again, problems)) std::abort();
  if (again.settings != file.settings || again.displaySets != file.displaySets ||
      again.model != file.model || again.firmware != file.firmware || again.saved != file.saved) {
    std::abort();
  }
  const zol::DATA_ZOL device;
  for (const zol::SettingChange& change : zol::parameterDifferences(file, device)) {
    if (change.expected == change.deviceValue) std::abort();
  }
  return 0;
}
