// An INI file read and written the way QSettings(IniFormat) does, so files
// that either side wrote read the same on the other: "[Section]" lines,
// "key=value" lines, ';' comments, values unescaped from quotes and
// backslash escapes, unquoted commas making a list. Editing keeps every
// other line of the file as it was, comments and unknown sections included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zol {

struct IniValue {
  // Unescaped, UTF-8: one item, or several where unquoted commas split the
  // value into a list ("a, b"), as QSettings reads it.
  std::vector<std::string> items;
  // As the file spells it, for messages.
  std::string raw;

  bool isList() const { return items.size() > 1; }
  // The value as QSettings reads a string: "@@x" is "@x", "@String(x)" and
  // "@ByteArray(x)" are "x". None for a list and for a typed value
  // ("@Variant(...)", "@Invalid()", ...).
  std::optional<std::string> asString() const;
};

struct IniEntry {
  std::string section;  // "" for keys above the first section ("[General]")
  std::string key;
  IniValue value;
};

class IniFile {
 public:
  IniFile() = default;
  // Never fails: lines it cannot read are skipped, as QSettings skips them.
  explicit IniFile(std::string text);

  // The last entry of that name (QSettings keeps the last one too), or null.
  const IniValue* find(std::string_view section, std::string_view key) const;
  // Sets a string value: the key's line is rewritten in place, or a line is
  // added at the end of its section, or the section is added at the end.
  // Where that would change how other lines read (a quote left open at the
  // end of the file), the file is written anew from its values instead.
  void setString(std::string_view section, std::string_view key, std::string_view value);
  // Removes the section's header(s) and keys; the other lines stay as they were.
  void removeSection(std::string_view section);

  const std::string& text() const { return text_; }
  const std::vector<IniEntry>& entries() const { return entries_; }
  // 1-based numbers of the lines that are neither "[section]", "key=value"
  // nor a comment.
  const std::vector<size_t>& unreadableLines() const { return unreadable_; }

 private:
  struct Span {
    size_t begin;       // first character of the line
    size_t contentEnd;  // where the line's text ends
    size_t end;         // past its line break
    std::string section;
    size_t entry;  // index in entries_, or npos for a "[section]" line
  };

  void parse();
  static std::string canonicalText(const std::vector<IniEntry>& entries, const std::string& eol);

  std::string text_;
  std::vector<IniEntry> entries_;
  std::vector<Span> spans_;  // headers and entries, in file order
  std::vector<size_t> unreadable_;
};

}  // namespace zol
