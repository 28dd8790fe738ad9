// The device's texts are ISO-8859-1, one byte a character; formats that must
// be UTF-8 (metrics, MQTT payloads) take them through here.
#pragma once

#include <string>
#include <string_view>

namespace zol {

inline std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

}  // namespace zol
