// The device's texts are ISO-8859-1, one byte a character; formats that must
// be UTF-8 (metrics, MQTT payloads) take them through here.
#pragma once

#include <optional>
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

// Back from UTF-8; none when the text is not UTF-8 or holds a character
// beyond Latin-1 (above U+00FF).
inline std::optional<std::string> utf8ToLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += text[i];
      continue;
    }
    // Two bytes, C2 or C3 and a continuation, are U+0080 to U+00FF.
    if ((byte != 0xC2 && byte != 0xC3) || i + 1 == text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[++i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    out += static_cast<char>(((byte & 0x03) << 6) | (next & 0x3F));
  }
  return out;
}

}  // namespace zol
