/*
 * Checks a one-device parameter file and lends its parts to the line-file reader. readFileHeader
 * parses the JSON and checks format and version. readDeviceTexts, readSavedTime and
 * readDeviceValues then each add their problems to one shared list. A Checker puts the device's
 * place before each message and records problems rather than stopping, so one pass names every bad
 * key. readParameterFile fills a local ParameterFile and moves it into the caller's only when the
 * list stays empty.
 */
#include "params/file_reader.h"

#include <array>

#include "base/json_reader.h"
#include "params/device_part_reader.h"
#include "params/line_file.h"

namespace zol {
namespace {

// A model, firmware or saved text longer than this is refused, not cut.
constexpr size_t kMaxTextBytes = 200;
// Every top-level key a one-device file may hold; readParameterFile reports any other as unknown.
constexpr std::array<std::string_view, 7> kTopKeys{"format", "version",  "model",      "firmware",
                                                   "saved",  "settings", "displaySets"};

std::string quoted(std::string_view key) {
  return "\"" + std::string(key) + "\"";
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "2026-03-01T09:30:00Z": the form this program writes, UTC.
bool isUtcTimestamp(std::string_view t) {
  if (t.size() != 20) return false;
  for (size_t k = 0; k < t.size(); ++k) {
    // A '0' in the pattern stands for any digit, and every other character must match exactly, so
    // a lowercase 't' or a missing 'Z' fails.
    const char expected = "0000-00-00T00:00:00Z"[k];
    if (expected == '0' ? !isDigit(t[k]) : t[k] != expected) return false;
  }
  // Two digits from `at` as a number: for "2026-03-01T09:30:00Z", two(5) is 3 and two(11) is 9.
  // Each field is held only to its own range, independent of the month.
  const auto two = [&](size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
  return two(5) >= 1 && two(5) <= 12 && two(8) >= 1 && two(8) <= 31 && two(11) <= 23 &&
         two(14) <= 59 && two(17) <= 60;
}

// The field values of a word row's choices, comma-separated, for the message that says what a
// value must be.
std::string choicesOf(const SettingField& row) {
  std::string text;
  for (size_t i = 0; i < row.wordCount(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(row.words[i].field);
  }
  return text;
}

// Collects problems, each after `where` ("" in a one-device file, "device 5: " in a line's).
class Checker {
 public:
  explicit Checker(std::vector<std::string>& problems, std::string where = {})
      : problems_(problems), where_(std::move(where)) {}

  // Every problem goes through here, so each carries the device prefix given at construction.
  void problem(std::string text) { problems_.push_back(where_ + text); }

  // Returns the member `key` of `object` when it is present and of `kind`. Otherwise it records a
  // problem and returns null, so the caller just skips whatever depends on it.
  const JsonValue* member(const JsonValue& object, std::string_view key, JsonValue::Kind kind,
                          std::string_view where) {
    const JsonValue* value = object.find(key);
    if (value == nullptr) {
      problem(std::string(where) + "missing key " + quoted(key));
      return nullptr;
    }
    if (value->kind != kind) {
      problem(std::string(where) + std::string(key) + ": must be " + jsonKindName(kind) + ", not " +
              jsonKindName(value->kind));
      return nullptr;
    }
    return value;
  }

  // Copies a string member into `out` when it exists and fits kMaxTextBytes; on any problem `out`
  // keeps its old value.
  bool text(const JsonValue& root, std::string_view key, std::string& out) {
    const JsonValue* value = member(root, key, JsonValue::Kind::kString, "");
    if (value == nullptr) return false;
    if (value->text.size() > kMaxTextBytes) {
      problem(std::string(key) + ": longer than " + std::to_string(kMaxTextBytes) + " bytes");
      return false;
    }
    out = value->text;
    return true;
  }

  // The values of `object` for the rows that `wanted` picks; `where` names it
  // in messages ("settings", "displaySets[1]").
  template <class Wanted>
  bool values(const JsonValue& object, const std::string& where, Wanted wanted,
              SettingValues& out) {
    // Success is judged by whether this call added problems, because the shared list may already
    // hold others from earlier checks.
    const size_t before = problems_.size();
    for (const auto& [key, value] : object.members) {
      const SettingField* row = findWritableSetting(key);
      // A key outside the table counts as unknown, and so does a table key that `wanted` rejects,
      // such as a non-display key inside a display set.
      if (row == nullptr || !wanted(*row)) problem(where + ": unknown key " + quoted(key));
    }
    for (const SettingField& row : kWritableSettings) {
      if (!wanted(row)) continue;
      const std::string name = where + "." + std::string(row.key);
      const JsonValue* value = object.find(row.key);
      if (value == nullptr) {
        problem(where + ": missing key " + quoted(row.key));
        continue;
      }
      // Each row passes presence, type, range and choice in turn. The first failure is reported
      // and the row is left as it was in `out`, so one bad key gives one message.
      if (value->kind != JsonValue::Kind::kInteger) {
        problem(name + ": must be a whole number, not " + jsonKindName(value->kind));
        continue;
      }
      const int64_t number = value->integer;
      if (number < row.range.min || number > row.range.max) {
        problem(name + ": " + std::to_string(number) + " is out of range (" +
                std::to_string(row.range.min) + ".." + std::to_string(row.range.max) + ")");
        continue;
      }
      if (!isChoiceValue(row, number)) {
        problem(name + ": " + std::to_string(number) + " is not one of " + choicesOf(row));
        continue;
      }
      // Stored at the row's table index, which is the layout SettingValues uses.
      out[writableIndex(row)] = number;
    }
    return problems_.size() == before;
  }

 private:
  std::vector<std::string>& problems_;
  std::string where_;
};

}  // namespace

void readDeviceTexts(const JsonValue& object, const std::string& where, ParameterFile& read,
                     std::vector<std::string>& problems) {
  Checker check(problems, where);
  check.text(object, "model", read.model);
  check.text(object, "firmware", read.firmware);
}

void readSavedTime(const JsonValue& object, std::string& saved,
                   std::vector<std::string>& problems) {
  Checker check(problems);
  if (check.text(object, "saved", saved) && !isUtcTimestamp(saved)) {
    check.problem("saved: \"" + saved + "\" is not a UTC time like 2026-03-01T09:30:00Z");
  }
}

void readDeviceValues(const JsonValue& object, const std::string& where, ParameterFile& read,
                      std::vector<std::string>& problems) {
  Checker check(problems, where);
  // Both flags stay false on any problem in their part, so the cross-check below never compares
  // values that were not read.
  bool settingsRead = false;
  if (const JsonValue* settings = check.member(object, "settings", JsonValue::Kind::kObject, "")) {
    settingsRead = check.values(
        *settings, "settings", [](const SettingField&) { return true; }, read.settings);
  }
  bool setsRead = false;
  if (const JsonValue* sets = check.member(object, "displaySets", JsonValue::Kind::kArray, "")) {
    // There must be exactly kDisplaySetCount sets, in order; with a wrong count, none of them is
    // checked.
    if (sets->items.size() != kDisplaySetCount) {
      check.problem("displaySets: must list " + std::to_string(kDisplaySetCount) +
                    " display sets, not " + std::to_string(sets->items.size()));
    } else {
      setsRead = true;
      for (size_t set = 0; set < kDisplaySetCount; ++set) {
        const std::string at = "displaySets[" + std::to_string(set) + "]";
        const JsonValue& item = sets->items[set];
        if (item.kind != JsonValue::Kind::kObject) {
          check.problem(at + ": must be an object, not " + jsonKindName(item.kind));
          setsRead = false;
          continue;
        }
        // &= keeps a failure from an earlier set while every later set is still checked.
        setsRead &= check.values(
            item, at, [](const SettingField& row) { return row.perSet; }, read.displaySets[set]);
      }
    }
  }

  // The display keys of "settings" are the set in use: a file that says
  // otherwise is ambiguous about which value is meant.
  if (settingsRead && setsRead) {
    const SettingField* mode = findWritableSetting("display_mode");
    // display_mode, read from settings, picks which set the display keys in settings must match.
    const size_t set = displaySetInUse(read.settings[writableIndex(*mode)]);
    for (const SettingField& row : kWritableSettings) {
      if (!row.perSet) continue;
      const int64_t inSettings = read.settings[writableIndex(row)];
      const int64_t inSet = read.displaySets[set][writableIndex(row)];
      // Values are compared as the device would show them. Two spellings of one register, such as
      // -1 and 65535 on a signed row, are therefore no contradiction.
      if (shownValueOf(row, inSettings) != shownValueOf(row, inSet)) {
        check.problem("settings." + std::string(row.key) + ": " + std::to_string(inSettings) +
                      " differs from displaySets[" + std::to_string(set) + "]." +
                      std::string(row.key) + " " + std::to_string(inSet) +
                      ", the display set in use");
      }
    }
  }
}

bool readFileHeader(std::string_view text, std::string_view format, int64_t version,
                    JsonValue& root, std::vector<std::string>& problems) {
  std::string error;
  if (!parseJson(text, root, error)) {
    problems.push_back("Not a parameter file: " + error);
    return false;
  }
  if (root.kind != JsonValue::Kind::kObject) {
    problems.push_back("Not a parameter file: it holds " + std::string(jsonKindName(root.kind)) +
                       ", not an object");
    return false;
  }
  const JsonValue* given = root.find("format");
  // A missing format, a format that is not text, or another format refuses the file before any
  // other key is looked at.
  if (given == nullptr || given->kind != JsonValue::Kind::kString || given->text != format) {
    // When the format names the other kind of file, the message says which kind, so a line file
    // given to this reader is told apart from unknown text.
    const bool otherKind = given != nullptr && given->kind == JsonValue::Kind::kString &&
                           (given->text == kParameterFileFormat || given->text == kLineFileFormat);
    problems.push_back("Not a parameter file: \"format\" must be \"" + std::string(format) + "\"" +
                       (!otherKind                       ? ""
                        : given->text == kLineFileFormat ? "; this is a whole line's file"
                                                         : "; this is one device's file"));
    return false;
  }
  // Another version may mean other keys: nothing else is judged.
  Checker check(problems);
  const JsonValue* number = check.member(root, "version", JsonValue::Kind::kInteger, "");
  if (number == nullptr) return false;
  if (number->integer != version) {
    problems.push_back("version: " + std::to_string(number->integer) +
                       " is not a version this program reads (it reads " + std::to_string(version) +
                       ")");
    return false;
  }
  return true;
}

bool readParameterFile(std::string_view text, ParameterFile& file,
                       std::vector<std::string>& problems) {
  // Cleared first, so the list holds only this file's problems; every later step appends to it.
  problems.clear();
  JsonValue root;
  if (!readFileHeader(text, kParameterFileFormat, kParameterFileVersion, root, problems)) {
    return false;
  }
  Checker check(problems);
  // Unknown top-level keys are reported, but reading goes on, so they appear alongside every other
  // problem.
  for (const auto& [key, value] : root.members) {
    bool known = false;
    for (const std::string_view top : kTopKeys) known = known || key == top;
    if (!known) check.problem("unknown key " + quoted(key));
  }

  // Read into a local, so that `file` changes only on success.
  ParameterFile read;
  readDeviceTexts(root, "", read, problems);
  readSavedTime(root, read.saved, problems);
  readDeviceValues(root, "", read, problems);
  if (!problems.empty()) return false;
  file = std::move(read);
  return true;
}

}  // namespace zol
