/*
 * Parses INI text into entries and records the byte span of each header and key line, so edits can
 * splice new text into the original and leave every other line as written. readLogicalLine cuts
 * the text into lines, and parse turns them into entries_, spans_ and unreadable_. setString and
 * removeSection edit a copy of text_, parse it as a candidate, and keep it only if its values are
 * the ones expected; otherwise canonicalText writes the file anew from the values. spans_ hold
 * offsets into text_, so every change to text_ is followed by a parse.
 */
#include "settings/ini_file.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "settings/ini_escaping.h"

namespace zol {

namespace {

constexpr size_t npos = std::string::npos;

// Space, plus tab through carriage return, so skipping these also skips blank lines.
bool isIniSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool endsLine(char c) {
  return c == '\n' || c == '\r';
}

bool isSpecial(char c) {
  return endsLine(c) || c == '\\' || c == '"' || c == '=' || c == ';';
}

// ASCII-only case folding. The four-iterator std::equal gives false when the lengths differ, so
// "General" matches "general" but not "generals".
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

// One logical line as QSettings splits the file: a line break inside quotes
// or after a backslash does not end it, ';' outside quotes does, and a line
// that starts with ';' is a comment. False at the end of the text.
struct LogicalLine {
  size_t start = 0;
  size_t end = 0;
  size_t equals = npos;  // the first '=' outside quotes
};

// Reads the next line from pos and leaves pos at the character that ended it: its line break, a
// ';' that cuts it, or the end of the text. A ';' left at pos starts a comment on the next call,
// so "k=v ;note" gives the line "k=v " and drops the note.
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
      // A break right at start only moves start past it. A later break ends the line unless a
      // quote is still open.
      if (i == start + 1) {
        ++start;
      } else if (!inQuotes) {
        --i;
        break;
      }
    } else if (ch == '\\') {
      // The character after a backslash is taken whole, so an escaped quote, '=' or line break
      // neither toggles quotes, sets equals nor ends the line.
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
      start = i;
    } else if (!inQuotes) {
      --i;
      break;
    }
  }
  pos = i;
  line.start = start;
  line.end = i;
  // False when nothing lies between start and the stopping point, as at the end of the text or
  // after a final comment.
  return i > start;
}

// Any case of "general" is the top level "". "%general" is the form escapedSection writes for a
// real section of that name, and it drops the '%'.
std::string sectionName(std::string_view written) {
  if (equalsIgnoringCase(written, "general")) return {};
  if (equalsIgnoringCase(written, "%general")) return std::string(written.substr(1));
  return iniUnescapedKey(written);
}

std::string escapedSection(std::string_view section) {
  if (section.empty()) return "General";
  // "[General]" would read as the top level.
  if (equalsIgnoringCase(section, "general")) return "%" + std::string(section);
  return iniEscapedKey(section);
}

using ValueMap = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;

// Later entries overwrite earlier ones with the same section and key, so the map holds what find
// returns for each.
ValueMap valuesOf(const std::vector<IniEntry>& entries) {
  ValueMap values;
  for (const IniEntry& e : entries) values[{e.section, e.key}] = e.value.items;
  return values;
}

}  // namespace

std::optional<std::string> IniValue::asString() const {
  if (isList()) return std::nullopt;
  const std::string& s = items.front();
  const auto startsWith = [&s](std::string_view prefix) { return s.rfind(prefix, 0) == 0; };
  // For example, "@String(ab)" has 11 bytes, and substr(8, 2) gives "ab", without the prefix and
  // the closing ')'. A value starting with '@' that fits none of these prefixes is returned
  // unchanged.
  if (startsWith("@") && s.back() == ')') {
    // Bytes here are taken as they are, exact for ASCII.
    if (startsWith("@String(")) return s.substr(8, s.size() - 9);
    if (startsWith("@ByteArray(")) return s.substr(11, s.size() - 12);
    for (const char* typed : {"@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("}) {
      if (startsWith(typed)) return std::nullopt;
    }
    if (s == "@Invalid()") return std::nullopt;
  }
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
  // Skips a leading UTF-8 byte order mark.
  size_t pos = data.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  std::string section;
  size_t lineNumber = 1;
  size_t counted = 0;
  LogicalLine line;
  while (readLogicalLine(data, pos, line)) {
    lineNumber +=
        static_cast<size_t>(std::count(data.begin() + counted, data.begin() + line.start, '\n'));
    counted = line.start;
    const std::string_view content = data.substr(line.start, line.end - line.start);
    // end goes past one "\r", "\n" or "\r\n". For a line cut by ';' it stays at line.end, so the
    // trailing comment belongs to no span and survives edits.
    size_t end = line.end;
    if (end < data.size() && data[end] == '\r') ++end;
    if (end < data.size() && data[end] == '\n') ++end;
    if (content.front() == '[') {
      const size_t close = content.find(']');
      // A header without ']' is reported, but it still opens a section named by the rest of the
      // line. Text after ']' is ignored.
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
      IniEntry entry{section, iniUnescapedKey(data.substr(line.start, keyEnd - line.start)),
                     IniValue{iniUnescapedValue(raw), std::string(trimmed(raw))}};
      spans_.push_back({line.start, line.end, end, section, entries_.size()});
      entries_.push_back(std::move(entry));
    }
  }
}

const IniValue* IniFile::find(std::string_view section, std::string_view key) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->section == section && it->key == key) return &it->value;
  }
  return nullptr;
}

void IniFile::setString(std::string_view section, std::string_view key, std::string_view value) {
  // QSettings doubles a leading '@', which would otherwise mark a typed value.
  const std::string stored = (value.rfind('@', 0) == 0 ? "@" : "") + std::string(value);
  const std::string line = iniEscapedKey(key) + "=" + iniEscapedValue(stored);
  // New lines follow the file's line breaks: CRLF if the text holds any, else LF.
  const std::string eol = text_.find("\r\n") != npos ? "\r\n" : "\n";

  // Every header block with this section name counts. lastOfSection ends as the section's last
  // line in the file, whether header or entry.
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
    // The last span lies after the others, and the earlier ones are erased back to front, so each
    // edit comes after every offset still to be used.
    edited.replace(last.begin, last.contentEnd - last.begin, line);
    for (auto it = same.rbegin() + 1; it != same.rend(); ++it) {
      edited.erase((*it)->begin, (*it)->end - (*it)->begin);
    }
  } else if (lastOfSection != nullptr) {
    // A span without a break is the file's last line or a line cut by ';', so a line break goes
    // first.
    const bool hasBreak = lastOfSection->end > lastOfSection->contentEnd;
    edited.insert(lastOfSection->end, (hasBreak ? "" : eol) + line + eol);
  } else {
    if (!edited.empty()) {
      if (!endsLine(edited.back())) edited += eol;
      edited += eol;
    }
    edited += "[" + escapedSection(section) + "]" + eol + line + eol;
  }

  // All current values plus the new key with its one item. The edited text is kept only if it
  // reads back to exactly this.
  ValueMap expected = valuesOf(entries_);
  expected[{std::string(section), std::string(key)}] = {stored};
  IniFile candidate(std::move(edited));
  if (valuesOf(candidate.entries_) == expected) {
    *this = std::move(candidate);
    return;
  }
  // The edit changed how other lines read (an open quote or a trailing
  // backslash at the end of the file): write every value anew instead.
  std::vector<IniEntry> entries = entries_;
  entries.push_back({std::string(section), std::string(key), IniValue{{stored}, {}}});
  text_ = canonicalText(entries, eol);
  parse();
}

void IniFile::removeSection(std::string_view section) {
  std::string edited = text_;
  bool found = false;
  // Erasing back to front keeps the offsets not yet used valid. The section's comments and
  // unreadable lines remain.
  for (auto it = spans_.rbegin(); it != spans_.rend(); ++it) {
    if (it->section != section) continue;
    edited.erase(it->begin, it->end - it->begin);
    found = true;
  }
  if (!found) return;
  std::vector<IniEntry> kept;
  for (const IniEntry& e : entries_) {
    if (e.section != section) kept.push_back(e);
  }
  const std::string eol = text_.find("\r\n") != npos ? "\r\n" : "\n";
  IniFile candidate(std::move(edited));
  if (valuesOf(candidate.entries_) == valuesOf(kept)) {
    *this = std::move(candidate);
    return;
  }
  // As in setString: lines that would read otherwise are written anew.
  text_ = canonicalText(kept, eol);
  parse();
}

// For example, entries (A,x,1), (B,y,2), (A,x,3) with "\n" give "[A]\nx=3\n\n[B]\ny=2\n". The top
// level "" is written as "[General]", and comments and unreadable lines are lost.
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
      for (const IniEntry& later : entries) {
        if (later.section == section && later.key == e.key) last = &later;
      }
      out += iniEscapedKey(e.key) + "=";
      const std::vector<std::string>& items = last->value.items;
      for (size_t k = 0; k < items.size(); ++k) {
        // Each item is escaped on its own and joined with ", ", so a list reads back as a list.
        if (k > 0) out += ", ";
        out += iniEscapedValue(items[k]);
      }
      out += eol;
    }
  }
  return out;
}

}  // namespace zol
