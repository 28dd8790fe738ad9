// What a device's name or location may be (Latin-1): the settings file keeps
// them and a whole line's parameter file carries them, and both check alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace zol {

inline constexpr size_t kLongestDeviceName = 40;

// Null when `text` (Latin-1) may be a name or a location: at most 40
// characters, none of them a control character; else why not.
inline const char* deviceNameFault(std::string_view text) {
  if (text.size() > kLongestDeviceName) return "is longer than 40 characters";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // C0 and C1 controls and DEL: nothing a name shows.
    if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) return "holds a control character";
  }
  return nullptr;
}

}  // namespace zol
