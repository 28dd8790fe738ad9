// The checks of a device's part of a parameter file, shared by the
// one-device file and the whole line's: each adds its problems to
// `problems`, each after `where` ("" or "device 5: ").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "params/parameter_file.h"

namespace zol {

// Parses `text` and checks its "format" and "version"; false with the
// problem when it is not JSON, not an object, or not that format and version.
bool readFileHeader(std::string_view text, std::string_view format, int64_t version,
                    JsonValue& root, std::vector<std::string>& problems);

// "model" and "firmware".
void readDeviceTexts(const JsonValue& object, const std::string& where, ParameterFile& read,
                     std::vector<std::string>& problems);

// "settings" and "displaySets", and that the two agree on the set in use.
void readDeviceValues(const JsonValue& object, const std::string& where, ParameterFile& read,
                      std::vector<std::string>& problems);

// "saved", a UTC time as this program writes it.
void readSavedTime(const JsonValue& object, std::string& saved, std::vector<std::string>& problems);

}  // namespace zol
