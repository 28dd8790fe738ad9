/*
 * Builds a parameter file from a decoded record, writes it as pretty-printed JSON and names it for
 * download. Its helpers turn a file value into the register value a write sends and into what the
 * device then shows. Rows are addressed by their index in kWritableSettings, which both
 * SettingValues and writableIndex rely on. The line file uses appendSettingMembers too, so both
 * kinds of file write settings and display sets the same way.
 */
#include "params/parameter_file.h"

#include "base/iso_time.h"
#include "base/json_writer.h"
#include "base/latin1.h"

namespace zol {
namespace {

// The display-set rows' values (perSet) or the others' (!perSet), one a line.
void appendValues(std::string& out, const SettingValues& values, bool perSetOnly,
                  std::string_view indent) {
  out.append("{\n");
  bool first = true;
  for (size_t i = 0; i < kWritableSettings.size(); ++i) {
    // With perSetOnly false every row is written, display keys included; with it true, only the
    // display-set rows are.
    if (perSetOnly && !kWritableSettings[i].perSet) continue;
    if (!first) out.append(",\n");
    first = false;
    out.append(indent).append("  \"").append(kWritableSettings[i].key).append("\": ");
    out.append(std::to_string(values[i]));
  }
  out.append("\n").append(indent).append("}");
}

}  // namespace

size_t writableIndex(const SettingField& row) {
  // Pointer arithmetic: `row` must be an element of kWritableSettings itself, not a copy, or the
  // index means nothing.
  return static_cast<size_t>(&row - kWritableSettings.data());
}

int32_t writtenValueOf(const SettingField& row, int64_t value) {
  // A word row's file value is matched against its choices' field values. When no choice matches,
  // or for any other row, the value goes through convertNumber.
  if (row.conversion == Conversion::kWord) {
    for (size_t i = 0; i < row.wordCount(); ++i) {
      if (row.words[i].field == value) return row.words[i].written;
    }
  }
  return convertNumber(row, static_cast<int32_t>(value)).written;
}

int64_t shownValueOf(const SettingField& row, int64_t value) {
  // The link sends the low 16 bits of what it is given.
  return decodeRegisterValue(row.decode, static_cast<uint16_t>(writtenValueOf(row, value)));
}

bool isChoiceValue(const SettingField& row, int64_t value) {
  if (row.conversion != Conversion::kWord) return true;
  for (size_t i = 0; i < row.wordCount(); ++i) {
    if (row.words[i].field == value) return true;
  }
  return false;
}

ParameterFile parameterFileOf(const DATA_ZOL& record, std::string saved) {
  ParameterFile file;
  file.model = latin1ToUtf8(record.model);
  file.firmware = latin1ToUtf8(record.firmware);
  file.saved = std::move(saved);
  for (size_t i = 0; i < kWritableSettings.size(); ++i) {
    const SettingField& row = kWritableSettings[i];
    file.settings[i] = row.member.number(record);
    for (size_t set = 0; set < kDisplaySetCount; ++set) {
      // Non-display rows hold 0 in every set; appendValues never writes them there.
      file.displaySets[set][i] = row.perSet ? row.inSet.number(displaySetOf(record, set)) : 0;
    }
  }
  return file;
}

std::string parameterFileText(const ParameterFile& file) {
  std::string out = "{\n  \"format\": ";
  appendJsonString(out, kParameterFileFormat);
  out.append(",\n  \"version\": ").append(std::to_string(kParameterFileVersion));
  out.append(",\n  \"model\": ");
  appendJsonString(out, file.model);
  out.append(",\n  \"firmware\": ");
  appendJsonString(out, file.firmware);
  out.append(",\n  \"saved\": ");
  appendJsonString(out, file.saved);
  out.append(",\n  ");
  appendSettingMembers(out, file, "  ");
  out.append("\n}\n");
  return out;
}

void appendSettingMembers(std::string& out, const ParameterFile& file, const std::string& indent) {
  out.append("\"settings\": ");
  appendValues(out, file.settings, false, indent);
  out.append(",\n").append(indent).append("\"displaySets\": [");
  const std::string inner = indent + "  ";
  for (size_t set = 0; set < kDisplaySetCount; ++set) {
    out.append(set == 0 ? "\n" : ",\n").append(inner);
    appendValues(out, file.displaySets[set], true, inner);
  }
  out.append("\n").append(indent).append("]");
}

std::string utcTimestamp(std::chrono::system_clock::time_point when) {
  // Cut to whole seconds, so 09:30:00.7 is written as 09:30:00.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch());
  std::string text;
  appendIsoTime(text, std::chrono::duration_cast<std::chrono::microseconds>(seconds).count(), 0);
  return text;
}

namespace {

// Letters, digits, '-', '_' and '.' as they are, a '-' for each run of others;
// no '-' or '.' at either end.
std::string plainPart(std::string_view text) {
  // Runs of other characters become one '-', and the ends are trimmed: "Cold room!" becomes
  // "Cold-room".
  std::string part;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (plain) {
      part.push_back(c);
    } else if (!part.empty() && part.back() != '-') {
      part.push_back('-');
    }
  }
  while (!part.empty() && (part.back() == '-' || part.back() == '.')) part.pop_back();
  while (!part.empty() && (part.front() == '.' || part.front() == '-')) part.erase(0, 1);
  return part;
}

}  // namespace

std::string parameterFileName(std::string_view model, unsigned slaveId,
                              std::chrono::system_clock::time_point when,
                              std::string_view deviceName) {
  std::string name = plainPart(model);
  // A model with no plain character still gives the name a start.
  if (name.empty()) name = "ZOL";
  const std::string named = plainPart(deviceName);
  if (!named.empty()) name += "-" + named;
  // The first ten characters of the timestamp are its date, as in "2026-03-01".
  return name + "-id" + std::to_string(slaveId) + "-" + utcTimestamp(when).substr(0, 10) + ".json";
}

}  // namespace zol
