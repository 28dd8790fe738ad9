/*
 * Reads and edits INI text in the dialect QSettings writes, leaving the rest of the file as it
 * stands. parse splits the text into logical lines with readLogicalLine and unescapes keys,
 * section names and values. For each header and entry it records a span of where it lies, and it
 * also notes the lines it cannot read. find returns the last value for a section and key.
 * setString splices one line into the text through those spans, parses the result again, and
 * writes every entry anew with canonicalText when other values would read differently.
 */
#include "core/ini_file.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace zol {

namespace {

constexpr size_t npos = std::string::npos;
// Keys are escaped with upper-case hex and values with lower-case; hexValue reads both.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

bool isIniSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool endsLine(char c) {
  return c == '\n' || c == '\r';
}

bool isSpecial(char c) {
  return endsLine(c) || c == '\\' || c == '"' || c == '=' || c == ';';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int octValue(char c) {
  return c >= '0' && c <= '7' ? c - '0' : -1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isIniSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isIniSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A lone UTF-16 surrogate has no UTF-8 form and becomes U+FFFD.
void appendCodePoint(std::string& out, uint32_t c) {
  // Example: 0xE9 takes the two-byte branch as 0xC3 0xA9, and 0x20AC takes three bytes, 0xE2 0x82
  // 0xAC.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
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
  // C0 and C1 are refused as leads because every two-byte form from them is overlong; F5 and above
  // would exceed U+10FFFF.
  const size_t length = c >= 0xF0 && c < 0xF5   ? 4
                        : c >= 0xE0 && c < 0xF0 ? 3
                        : c >= 0xC2 && c < 0xE0 ? 2
                                                : 0;
  if (length == 0 || i + length > s.size()) return 0;
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  code = c & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// One logical line as QSettings splits the file: a line break inside quotes
// or after a backslash does not end it, ';' outside quotes does, and a line
// that starts with ';' is a comment. False at the end of the text.
struct LogicalLine {
  size_t start = 0;
  size_t end = 0;
  size_t equals = npos;  // the first '=' outside quotes
};

bool readLogicalLine(std::string_view data, size_t& pos, LogicalLine& line) {
  const size_t n = data.size();
  bool inQuotes = false;
  line.equals = npos;
  size_t start = pos;
  while (start < n && isIniSpace(data[start])) ++start;
  size_t i = start;
  while (i < n) {
    const char ch = data[i];
    if (!isSpecial(ch)) {
      ++i;
      continue;
    }
    ++i;
    if (ch == '=') {
      if (!inQuotes && line.equals == npos) line.equals = i - 1;
    } else if (endsLine(ch)) {
      // A break right at the start is a blank line, so start moves past it instead of returning an
      // empty line.
      if (i == start + 1) {
        ++start;
      } else if (!inQuotes) {
        // The break is left unread; the next call skips it as leading whitespace.
        --i;
        break;
      }
    } else if (ch == '\\') {
      if (i < n) {
        const char escaped = data[i++];
        // "\r\n" and "\n\r" after a backslash are one line break.
        if (i < n &&
            ((escaped == '\n' && data[i] == '\r') || (escaped == '\r' && data[i] == '\n'))) {
          ++i;
        }
      }
    } else if (ch == '"') {
      inQuotes = !inQuotes;
    } else if (i == start + 1) {  // ';' starting a line: a comment
      while (i < n && !endsLine(data[i])) ++i;
      while (i < n && isIniSpace(data[i])) ++i;
      // The comment and the whitespace after it are consumed and the next line starts there; at
      // the end of the text i equals start and the call returns false.
      start = i;
    } else if (!inQuotes) {
      // A ';' later in the line ends it unread, so the next call finds it at its start and reads
      // the rest as a comment.
      --i;
      break;
    }
  }
  pos = i;
  line.start = start;
  line.end = i;
  // Example: for a=1 ;x, a line break, then b=2, the first call yields "a=1 " with equals at 1,
  // and the second skips the comment and yields "b=2".
  return i > start;
}

// The code unit of "%XX" or "%UXXXX" at `i`, and where it ends.
std::optional<uint16_t> keyEscape(std::string_view key, size_t i, size_t& next) {
  // "%U" takes exactly four hex digits and a plain "%" two; a lower-case 'u' is read as the first
  // of two hex digits and fails.
  if (i + 1 >= key.size() || key[i] != '%') return std::nullopt;
  const bool wide = key[i + 1] == 'U';
  const size_t first = wide ? i + 2 : i + 1;
  const size_t digits = wide ? 4 : 2;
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

// Keys and section names: "%XX" and "%UXXXX" are characters, '\' is '/'.
std::string unescapedKey(std::string_view key) {
  std::string out;
  size_t i = 0;
  while (i < key.size()) {
    const char c = key[i];
    if (c == '\\') {
      out += '/';
      ++i;
      continue;
    }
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
    if (!unit) {
      // A malformed escape keeps its '%', and the characters after it are read as plain text.
      out += '%';
      ++i;
      continue;
    }
    uint32_t code = *unit;
    // A character beyond 16 bits comes as two escapes, its UTF-16 halves.
    size_t afterLow = 0;
    const std::optional<uint16_t> low =
        code >= 0xD800 && code <= 0xDBFF ? keyEscape(key, next, afterLow) : std::nullopt;
    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
      // Example: %UD83D%UDE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A high half without
      // a valid low half stays alone, and appendCodePoint turns it into U+FFFD.
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
      next = afterLow;
    }
    appendCodePoint(out, code);
    i = next;
  }
  return out;
}

std::string sectionName(std::string_view written) {
  // "General" in any case names the top level, the empty section; "%General" is how a real section
  // of that name is written, and only the '%' is removed.
  if (equalsIgnoringCase(written, "general")) return {};
  if (equalsIgnoringCase(written, "%general")) return std::string(written.substr(1));
  return unescapedKey(written);
}

// Values: quotes, C escapes (\n, \x41, \101, ...), a backslash before a line
// break joins lines; unquoted spaces around items and unquoted commas split
// a list.
std::vector<std::string> unescapedValue(std::string_view s) {
  std::vector<std::string> list;
  bool isList = false;
  std::string current;
  bool inQuotes = false;
  bool currentQuoted = false;
  size_t i = 0;
  size_t chopLimit = 0;
  bool chopAtEnd = true;
  // chopLimit marks how much of the item is kept from trailing-space removal: what came before the
  // last skip, quoted text and escaped characters.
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
    // The code unit is encoded as UTF-8, so \xe9 becomes the two bytes of U+00E9, while \x01 stays
    // one byte.
    appendCodePoint(current, value);
    chopLimit = current.size();
  };

  skipSpaces();
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
      if (i >= s.size()) {
        // A backslash as the last character leaves the item's trailing spaces in place.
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
        if (hexValue(s[i]) >= 0) numericEscape(0, 16);
      } else if (octValue(e) >= 0) {
        numericEscape(static_cast<uint16_t>(octValue(e)), 8);
      } else if (endsLine(e)) {
        // A backslash before a line break joins the lines; a following break of the other kind
        // (\r\n or \n\r) is taken as part of the same break.
        if (i < s.size() && endsLine(s[i]) && s[i] != e) ++i;
      }
      // Any other escaped character is dropped.
      chopLimit = current.size();
    } else if (c == '"') {
      ++i;
      currentQuoted = true;
      inQuotes = !inQuotes;
      // Spaces after a closing quote are skipped, and a quoted item is also spared trailing-space
      // removal at commas and at the end.
      if (!inQuotes) skipSpaces();
    } else if (c == ',' && !inQuotes) {
      if (!currentQuoted) chopTrailingSpaces();
      isList = true;
      // Example: a , "b " , c gives three items: a, then b followed by a space, then c.
      list.push_back(std::move(current));
      current.clear();
      currentQuoted = false;
      ++i;
      skipSpaces();
    } else {
      size_t j = i + 1;
      while (j < s.size() && s[j] != '\\' && s[j] != '"' && s[j] != ',') ++j;
      current.append(s.substr(i, j - i));
      i = j;
    }
  }
  if (chopAtEnd && !currentQuoted) chopTrailingSpaces();
  // A value with no unquoted comma is a single item, so items is never empty.
  if (!isList) return {std::move(current)};
  list.push_back(std::move(current));
  return list;
}

std::string escapedSection(std::string_view section) {
  if (section.empty()) return "General";
  // "[General]" would read as the top level.
  if (equalsIgnoringCase(section, "general")) return "%" + std::string(section);
  return iniEscapedKey(section);
}

using ValueMap = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;

ValueMap valuesOf(const std::vector<IniEntry>& entries) {
  ValueMap values;
  // A key given more than once maps to its last value, as find reads it.
  for (const IniEntry& e : entries) values[{e.section, e.key}] = e.value.items;
  return values;
}

}  // namespace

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
    // Example: a space becomes %20, é (U+00E9) %E9, U+20AC %U20AC, and U+1F600 %UD83D%UDE00, which
    // unescapedKey joins back into one character.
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
    // Only the digits needed are written: 0x01 is \x1 and 0x1b is \x1b.
    if (c >= 16) out += kLowerHexDigits[c >> 4];
    out += kLowerHexDigits[c & 15];
  };
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // Unquoted, ';' would end the line and ',' would split the value into a list, so any of these
    // quotes the whole value.
    if (c == ';' || c == ',' || c == '=') needsQuotes = true;
    if (escapeNextIfDigit && hexValue(ch) >= 0) {
      // Example: byte 0x01 then '5' becomes \x1\x35. The flag stays set, so a further digit is
      // escaped too, since \x35 followed by 6 would read as one escape.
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
        if (c <= 0x1F) {
          hexEscape(c);
          escapeNextIfDigit = true;
        } else {
          out += ch;
        }
    }
  }
  // Leading or trailing spaces would be trimmed on reading, so they force quotes too; tabs are
  // already escaped.
  if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) {
    out = '"' + out + '"';
  }
  return out;
}

std::optional<std::string> IniValue::asString() const {
  // Only a single-item value is a string; a list gives none.
  if (isList()) return std::nullopt;
  const std::string& s = items.front();
  const auto startsWith = [&s](std::string_view prefix) { return s.rfind(prefix, 0) == 0; };
  if (startsWith("@") && s.back() == ')') {
    // Bytes here are taken as they are, exact for ASCII.
    if (startsWith("@String(")) return s.substr(8, s.size() - 9);
    if (startsWith("@ByteArray(")) return s.substr(11, s.size() - 12);
    for (const char* typed : {"@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("}) {
      if (startsWith(typed)) return std::nullopt;
    }
    if (s == "@Invalid()") return std::nullopt;
  }
  // "@@" is the doubled '@' that setString writes for a value starting with '@'; one of them is
  // removed.
  if (startsWith("@@")) return s.substr(1);
  return s;
}

IniFile::IniFile(std::string text) : text_(std::move(text)) {
  parse();
}

void IniFile::parse() {
  entries_.clear();
  spans_.clear();
  unreadable_.clear();
  const std::string_view data = text_;
  size_t pos = data.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  std::string section;
  size_t lineNumber = 1;
  size_t counted = 0;
  LogicalLine line;
  // Each logical line is a section header, an entry or an unreadable line; only headers and
  // entries get spans for setString to edit.
  while (readLogicalLine(data, pos, line)) {
    // lineNumber is the physical line where the logical line starts, counting '\n' characters from
    // the previous start.
    lineNumber +=
        static_cast<size_t>(std::count(data.begin() + counted, data.begin() + line.start, '\n'));
    counted = line.start;
    const std::string_view content = data.substr(line.start, line.end - line.start);
    size_t end = line.end;
    // end takes in one following \r\n, \r or \n, so erasing a span removes its line break with it.
    if (end < data.size() && data[end] == '\r') ++end;
    if (end < data.size() && data[end] == '\n') ++end;
    if (content.front() == '[') {
      const size_t close = content.find(']');
      // A header without ']' is noted as unreadable, but it still opens a section named by the
      // rest of the line.
      if (close == npos) unreadable_.push_back(lineNumber);
      section =
          sectionName(trimmed(close == npos ? content.substr(1) : content.substr(1, close - 1)));
      spans_.push_back({line.start, line.end, end, section, npos});
    } else if (line.equals == npos) {
      unreadable_.push_back(lineNumber);
    } else {
      size_t keyEnd = line.equals;
      while (keyEnd > line.start && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t')) --keyEnd;
      const std::string_view raw = data.substr(line.equals + 1, line.end - line.equals - 1);
      IniEntry entry{section, unescapedKey(data.substr(line.start, keyEnd - line.start)),
                     IniValue{unescapedValue(raw), std::string(trimmed(raw))}};
      spans_.push_back({line.start, line.end, end, section, entries_.size()});
      entries_.push_back(std::move(entry));
    }
  }
}

const IniValue* IniFile::find(std::string_view section, std::string_view key) const {
  // The search runs from the end, so the last of duplicate keys wins.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->section == section && it->key == key) return &it->value;
  }
  return nullptr;
}

void IniFile::setString(std::string_view section, std::string_view key, std::string_view value) {
  // QSettings doubles a leading '@', which would otherwise mark a typed value.
  const std::string stored = (value.rfind('@', 0) == 0 ? "@" : "") + std::string(value);
  const std::string line = iniEscapedKey(key) + "=" + iniEscapedValue(stored);
  const std::string eol = text_.find("\r\n") != npos ? "\r\n" : "\n";

  std::vector<const Span*> same;
  const Span* lastOfSection = nullptr;
  for (const Span& span : spans_) {
    if (span.section != section) continue;
    lastOfSection = &span;
    if (span.entry != npos && entries_[span.entry].key == key) same.push_back(&span);
  }
  std::string edited = text_;
  if (!same.empty()) {
    // The last one is what is read; earlier ones go, as QSettings drops them.
    const Span& last = *same.back();
    // Only begin to contentEnd is replaced, so the last duplicate's line break remains. The
    // earlier ones are then erased from later to earlier, so the offsets of those still to go stay
    // valid.
    edited.replace(last.begin, last.contentEnd - last.begin, line);
    for (auto it = same.rbegin() + 1; it != same.rend(); ++it) {
      edited.erase((*it)->begin, (*it)->end - (*it)->begin);
    }
  } else if (lastOfSection != nullptr) {
    const bool hasBreak = lastOfSection->end > lastOfSection->contentEnd;
    // The line is inserted after the section's last header or entry; when that line ends the text
    // without a break, one is added first.
    edited.insert(lastOfSection->end, (hasBreak ? "" : eol) + line + eol);
  } else {
    if (!edited.empty()) {
      if (!endsLine(edited.back())) edited += eol;
      edited += eol;
    }
    edited += "[" + escapedSection(section) + "]" + eol + line + eol;
  }

  ValueMap expected = valuesOf(entries_);
  expected[{std::string(section), std::string(key)}] = {stored};
  IniFile candidate(std::move(edited));
  // Values are compared item by item for every section and key, so the edit is kept only when
  // nothing but this key changed.
  if (valuesOf(candidate.entries_) == expected) {
    *this = std::move(candidate);
    return;
  }
  // The edit changed how other lines read (an open quote or a trailing
  // backslash at the end of the file): write every value anew instead.
  std::vector<IniEntry> entries = entries_;
  // The new entry goes last so canonicalText takes it as the key's value; comments and unreadable
  // lines are not written by this rewrite.
  entries.push_back({std::string(section), std::string(key), IniValue{{stored}, {}}});
  text_ = canonicalText(entries, eol);
  parse();
}

std::string IniFile::canonicalText(const std::vector<IniEntry>& entries, const std::string& eol) {
  // Sections and keys in the order they first came; each key's last value.
  std::vector<std::string> sections;
  for (const IniEntry& e : entries) {
    if (std::find(sections.begin(), sections.end(), e.section) == sections.end()) {
      sections.push_back(e.section);
    }
  }
  std::string out;
  for (const std::string& section : sections) {
    if (!out.empty()) out += eol;
    out += "[" + escapedSection(section) + "]" + eol;
    std::vector<std::string> written;
    for (const IniEntry& e : entries) {
      if (e.section != section ||
          std::find(written.begin(), written.end(), e.key) != written.end()) {
        continue;
      }
      written.push_back(e.key);
      const IniEntry* last = &e;
      // Each key is written once, in its first place, with the value of its last occurrence: [A]
      // x=1, [B] y, [A] x=2 writes [A] x=2, then [B] y.
      for (const IniEntry& later : entries) {
        if (later.section == section && later.key == e.key) last = &later;
      }
      out += iniEscapedKey(e.key) + "=";
      const std::vector<std::string>& items = last->value.items;
      for (size_t k = 0; k < items.size(); ++k) {
        // Items are joined with ", ", which unescapedValue splits again and whose spaces it trims.
        if (k > 0) out += ", ";
        out += iniEscapedValue(items[k]);
      }
      out += eol;
    }
  }
  return out;
}

}  // namespace zol
