/*
 * Converts between raw text and the INI file's escaped forms, in the manner QSettings reads and
 * writes them. Keys and section names use percent escapes: iniEscapedKey keeps letters, digits,
 * '_', '-' and '.' and writes every other character as "%XX" or "%UXXXX", using two escapes beyond
 * 16 bits. iniUnescapedKey reverses this and also reads '\' as '/'. Values use C-style backslash
 * escapes and double quotes: iniEscapedValue writes them, and iniUnescapedValue reads them back
 * and splits on unquoted commas into a list. The UTF-8 helpers decode and encode code points and
 * replace invalid input with U+FFFD.
 */
#include "settings/ini_escaping.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

namespace zol {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

bool endsLine(char c) {
  return c == '\n' || c == '\r';
}

// -1 marks a character that is not a hex digit; callers test for a negative result.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int octValue(char c) {
  return c >= '0' && c <= '7' ? c - '0' : -1;
}

// A lone UTF-16 surrogate has no UTF-8 form and becomes U+FFFD.
void appendCodePoint(std::string& out, uint32_t c) {
  // Values above 0x10FFFF are replaced as well.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the valid UTF-8 sequence at `i` and its code point; 0 for a
// byte that starts none.
size_t utf8Sequence(std::string_view s, size_t i, uint32_t& code) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    code = c;
    return 1;
  }
  // Continuation bytes 0x80 to 0xBF, and the lead bytes 0xC0, 0xC1 and 0xF5 and above, start no
  // sequence.
  const size_t length = c >= 0xF0 && c < 0xF5   ? 4
                        : c >= 0xE0 && c < 0xF0 ? 3
                        : c >= 0xC2 && c < 0xE0 ? 2
                                                : 0;
  if (length == 0 || i + length > s.size()) return 0;
  // The lead byte keeps its low bits: 0x7F >> length gives 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  code = c & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Two-byte overlong forms are already excluded by the lead-byte range; three- and four-byte
  // forms are checked here.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// The code unit of "%XX" or "%UXXXX" at `i`, and where it ends.
std::optional<uint16_t> keyEscape(std::string_view key, size_t i, size_t& next) {
  if (i + 1 >= key.size() || key[i] != '%') return std::nullopt;
  // "%U" takes four hex digits and a plain '%' takes two: "%2F" gives 0x2F, and "%U00E9" gives
  // 0xE9.
  const bool wide = key[i + 1] == 'U';
  const size_t first = wide ? i + 2 : i + 1;
  const size_t digits = wide ? 4 : 2;
  // When too few characters remain, there is no escape and the caller keeps the '%' as text.
  if (first + digits > key.size()) return std::nullopt;
  uint16_t unit = 0;
  for (size_t k = 0; k < digits; ++k) {
    const int h = hexValue(key[first + k]);
    if (h < 0) return std::nullopt;
    unit = static_cast<uint16_t>(unit * 16 + h);
  }
  next = first + digits;
  return unit;
}

}  // namespace

// Keys and section names: "%XX" and "%UXXXX" are characters, '\' is '/'.
std::string iniUnescapedKey(std::string_view key) {
  std::string out;
  size_t i = 0;
  while (i < key.size()) {
    const char c = key[i];
    if (c == '\\') {
      out += '/';
      ++i;
      continue;
    }
    // A '%' at the very end is copied as text, and other bytes are copied as long as they form
    // valid UTF-8.
    if (c != '%' || i + 1 == key.size()) {
      // QSettings reads keys as UTF-8: a byte that is none stands for U+FFFD.
      uint32_t code = 0;
      const size_t length = utf8Sequence(key, i, code);
      out += length == 0 ? std::string_view("\xEF\xBF\xBD") : key.substr(i, length);
      i += length == 0 ? 1 : length;
      continue;
    }
    size_t next = 0;
    const std::optional<uint16_t> unit = keyEscape(key, i, next);
    // A '%' that starts no valid escape stays a literal '%', and scanning resumes after it, so
    // "%zz" comes out unchanged.
    if (!unit) {
      out += '%';
      ++i;
      continue;
    }
    uint32_t code = *unit;
    // A character beyond 16 bits comes as two escapes, its UTF-16 halves.
    size_t afterLow = 0;
    // Only a high half looks for a following low half; if none follows, appendCodePoint turns the
    // lone half into U+FFFD. Example: "%UD83D%UDE00" gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    const std::optional<uint16_t> low =
        code >= 0xD800 && code <= 0xDBFF ? keyEscape(key, next, afterLow) : std::nullopt;
    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
      next = afterLow;
    }
    appendCodePoint(out, code);
    i = next;
  }
  return out;
}

// Walks the value once: plain text is copied in runs, '\' escapes are decoded, '"' toggles
// quoting, and an unquoted ',' closes one item.
std::vector<std::string> iniUnescapedValue(std::string_view s) {
  std::vector<std::string> list;
  bool isList = false;
  std::string current;
  bool inQuotes = false;
  bool currentQuoted = false;
  size_t i = 0;
  // Text up to chopLimit came from escapes or was there before the spaces; trailing spaces are
  // trimmed only beyond it, so an escaped "\t" at the end survives.
  size_t chopLimit = 0;
  // False when the value ends in a lone '\' or "\x"; the trailing spaces are then kept.
  bool chopAtEnd = true;
  const auto skipSpaces = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    chopLimit = current.size();
  };
  const auto chopTrailingSpaces = [&] {
    while (current.size() > chopLimit && (current.back() == ' ' || current.back() == '\t')) {
      current.pop_back();
    }
  };
  // Reads a run of digits of `base` after an escape and appends its code unit.
  const auto numericEscape = [&](uint16_t value, int base) {
    while (i < s.size()) {
      const int digit = base == 16 ? hexValue(s[i]) : octValue(s[i]);
      if (digit < 0) break;
      value = static_cast<uint16_t>(value * base + digit);
      ++i;
    }
    appendCodePoint(current, value);
    chopLimit = current.size();
  };

  // Spaces and tabs before the first item are skipped.
  skipSpaces();
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
      if (i >= s.size()) {
        chopAtEnd = false;
        break;
      }
      const char e = s[i++];
      static constexpr std::pair<char, char> kEscapes[] = {
          {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'},  {'t', '\t'},
          {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'},
      };
      const auto* simple = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                        [e](const auto& p) { return p.first == e; });
      if (simple != std::end(kEscapes)) {
        current += simple->second;
      } else if (e == 'x') {
        if (i >= s.size()) {
          chopAtEnd = false;
          break;
        }
        // "\x" before a non-hex character adds nothing. Otherwise digits are read until the first
        // non-digit, so "\x41" gives 0x41, and a longer run keeps only the low 16 bits.
        if (hexValue(s[i]) >= 0) numericEscape(0, 16);
      } else if (octValue(e) >= 0) {
        // The escaped character is the first octal digit, and the following octal digits continue
        // it: "\101" gives 1*64 + 0*8 + 1 = 0x41.
        numericEscape(static_cast<uint16_t>(octValue(e)), 8);
      } else if (endsLine(e)) {
        // A backslash before a line end joins lines: it and the line end add nothing, and a "\r\n"
        // or "\n\r" pair counts as one line end.
        if (i < s.size() && endsLine(s[i]) && s[i] != e) ++i;
      }
      // Any other escaped character is dropped.
      chopLimit = current.size();
    } else if (c == '"') {
      ++i;
      currentQuoted = true;
      inQuotes = !inQuotes;
      // After a closing quote, spaces up to the next character are skipped.
      if (!inQuotes) skipSpaces();
    } else if (c == ',' && !inQuotes) {
      // Unquoted items lose their trailing spaces and quoted ones keep them: "a , b" gives "a" and
      // "b".
      if (!currentQuoted) chopTrailingSpaces();
      isList = true;
      list.push_back(std::move(current));
      current.clear();
      currentQuoted = false;
      ++i;
      skipSpaces();
    } else {
      // A run stops at '\', '"' or ','; inside quotes a ',' falls through to this branch on the
      // next pass and is copied as text.
      size_t j = i + 1;
      while (j < s.size() && s[j] != '\\' && s[j] != '"' && s[j] != ',') ++j;
      current.append(s.substr(i, j - i));
      i = j;
    }
  }
  if (chopAtEnd && !currentQuoted) chopTrailingSpaces();
  // A value with no unquoted comma gives a one-element vector.
  if (!isList) return {std::move(current)};
  list.push_back(std::move(current));
  return list;
}

std::string iniEscapedKey(std::string_view key) {
  std::string out;
  size_t i = 0;
  while (i < key.size()) {
    const auto c = static_cast<unsigned char>(key[i]);
    // Everything else is escaped, '/' too: QSettings' own "\\" for it would
    // escape a following '='.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-' || c == '.') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A UTF-8 sequence is one character; a stray byte stands for U+FFFD.
    uint32_t code = 0xFFFD;
    // Only characters outside the kept set reach this point, so even ASCII is escaped: a space
    // becomes "%20".
    size_t length = utf8Sequence(key, i, code);
    if (length == 0) {
      code = 0xFFFD;
      length = 1;
    }
    i += length;
    const auto hex = [&out](uint32_t unit, int digits) {
      for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kHexDigits[(unit >> shift) & 15];
    };
    // Up to 0xFF, two digits follow '%': '/' gives "%2F". Up to 0xFFFF, four digits follow "%U".
    if (code <= 0xFF) {
      out += '%';
      hex(code, 2);
    } else if (code <= 0xFFFF) {
      out += "%U";
      hex(code, 4);
    } else {
      // Beyond 16 bits QSettings writes the two UTF-16 halves.
      code -= 0x10000;
      out += "%U";
      hex(0xD800 + (code >> 10), 4);
      out += "%U";
      hex(0xDC00 + (code & 0x3FF), 4);
    }
  }
  return out;
}

std::string iniEscapedValue(std::string_view value) {
  std::string out;
  bool needsQuotes = false;
  // After "\x1" a hex digit would continue the escape, so it is escaped too.
  bool escapeNextIfDigit = false;
  const auto hexEscape = [&out](unsigned char c) {
    out += "\\x";
    // Bytes below 16 get a single digit: 0x01 gives "\x1".
    if (c >= 16) out += kLowerHexDigits[c >> 4];
    out += kLowerHexDigits[c & 15];
  };
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // A ';', ',' or '=' anywhere makes the whole value quoted, as does a leading or trailing
    // space.
    if (c == ';' || c == ',' || c == '=') needsQuotes = true;
    // The flag stays set through a run of hex digits, so 0x01 followed by "AB" gives
    // "\x1\x41\x42". After "\0", a digit becomes "\x31" and so cannot continue the octal escape.
    if (escapeNextIfDigit && hexValue(ch) >= 0) {
      hexEscape(c);
      continue;
    }
    escapeNextIfDigit = false;
    switch (c) {
      case '\0':
        out += "\\0";
        escapeNextIfDigit = true;
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '"':
      case '\\':
        out += '\\';
        out += ch;
        break;
      default:
        // Bytes from 0x80 up pass through unchanged, so UTF-8 text is kept as it is.
        if (c <= 0x1F) {
          hexEscape(c);
          escapeNextIfDigit = true;
        } else {
          out += ch;
        }
    }
  }
  // The test runs on the escaped text, so a value that starts with a tab ("\t") is not quoted.
  if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) {
    out = '"' + out + '"';
  }
  return out;
}

}  // namespace zol
