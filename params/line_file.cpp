/*
 * Writes a LineFile as JSON text by hand, in the one-device file's layout, and finds a device by
 * id with a linear scan.
 */
#include "params/line_file.h"

#include "base/json_writer.h"

namespace zol {

const LineFileDevice* LineFile::find(uint8_t id) const {
  for (const LineFileDevice& device : devices) {
    if (device.id == id) return &device;
  }
  return nullptr;
}

std::string lineFileText(const LineFile& file) {
  std::string out = "{\n  \"format\": ";
  appendJsonString(out, kLineFileFormat);
  out.append(",\n  \"version\": ").append(std::to_string(kLineFileVersion));
  out.append(",\n  \"saved\": ");
  appendJsonString(out, file.saved);
  out.append(",\n  \"devices\": {");
  const std::string indent = "      ";
  for (size_t i = 0; i < file.devices.size(); ++i) {
    const LineFileDevice& device = file.devices[i];
    // Each device's object opens under its id as a key; only the first device has no leading
    // comma.
    out.append(i == 0 ? "\n    \"" : ",\n    \"").append(std::to_string(device.id)).append("\": {");
    if (device.named) {
      out.append("\n").append(indent).append("\"name\": ");
      appendJsonString(out, device.name);
      out.append(",\n").append(indent).append("\"location\": ");
      appendJsonString(out, device.location);
      out.append(",");
    }
    out.append("\n").append(indent).append("\"model\": ");
    appendJsonString(out, device.settings.model);
    out.append(",\n").append(indent).append("\"firmware\": ");
    appendJsonString(out, device.settings.firmware);
    out.append(",\n").append(indent);
    // Given the device members' own indent, so its nested lines line up with name, model and
    // firmware.
    appendSettingMembers(out, device.settings, indent);
    out.append("\n    }");
  }
  // An empty device list closes as "{}" on the same line.
  out.append(file.devices.empty() ? "}\n}\n" : "\n  }\n}\n");
  return out;
}

}  // namespace zol
