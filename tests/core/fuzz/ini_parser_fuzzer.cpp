// libFuzzer target: arbitrary bytes as a settings file through the INI
// parser, then an edit of one key and the removal of one section. Each must
// read back and leave every other value as it was.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "settings/ini_file.h"

namespace {

using Values = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;

Values valuesOf(const zol::IniFile& ini) {
  Values values;
  for (const zol::IniEntry& e : ini.entries()) values[{e.section, e.key}] = e.value.items;
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first bytes, up to a zero byte, are the value to set; the rest is the file.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string value = split == std::string::npos ? std::string() : input.substr(0, split);
  const std::string text = split == std::string::npos ? input : input.substr(split + 1);

  const zol::IniFile before(text);
  for (const zol::IniEntry& e : before.entries()) {
    if (e.value.items.empty()) std::abort();
    (void)e.value.asString();
  }
  zol::IniFile edited = before;
  edited.setString("PC", "Baud", value);
  edited.setString("Web", "PasswordHash", value);

  Values expected = valuesOf(before);
  const std::string stored = (value.rfind('@', 0) == 0 ? "@" : "") + value;
  expected[{"PC", "Baud"}] = {stored};
  expected[{"Web", "PasswordHash"}] = {stored};
  if (valuesOf(zol::IniFile(edited.text())) != expected) std::abort();

  // The first section the file names (a device's, say) goes, and only it.
  if (before.entries().empty()) return 0;
  const std::string section = before.entries().front().section;
  zol::IniFile removed = before;
  removed.removeSection(section);
  Values kept = valuesOf(before);
  std::erase_if(kept, [&](const auto& entry) { return entry.first.first == section; });
  if (valuesOf(zol::IniFile(removed.text())) != kept) std::abort();
  return 0;
}
