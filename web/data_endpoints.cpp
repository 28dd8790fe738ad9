/*
 * Builds the JSON replies about the device from kSettingsTable and kWritableSettings: live
 * readings, settings, the writable field descriptions, the device status and the three display
 * sets. Each one walks the table rows and writes members through JsonObject into a string, then
 * closes the object before returning. The row order in the tables therefore decides the member
 * order in each reply.
 */
#include "web/data_endpoints.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/json_writer.h"
#include "device/settings_table.h"

namespace zol {

namespace {

void addMember(JsonObject& json, const SettingField& row, const DATA_ZOL& d) {
  if (row.member.isText()) {
    json.member(row.key, row.member.text(d));
  } else {
    json.member(row.key, row.member.number(d));
  }
}

// kWord rows are named "choice" to the page, and kNone, like any value outside the enum, falls
// through to "none".
const char* kindName(Conversion conversion) {
  switch (conversion) {
    case Conversion::kInteger:
      return "integer";
    case Conversion::kByte:
      return "byte";
    case Conversion::kParity:
      return "parity";
    case Conversion::kConnect:
      return "connect";
    case Conversion::kWord:
      return "choice";
    case Conversion::kNone:
      break;
  }
  return "none";
}

std::string choicesJson(const SettingField& row) {
  std::string out = "[";
  // Each choice is a {word, value} object, and only the first wordCount entries of words are used.
  for (size_t i = 0; i < row.wordCount(); ++i) {
    if (i > 0) out.push_back(',');
    JsonObject choice(out);
    choice.member("word", row.words[i].text);
    choice.member("value", row.words[i].field);
    choice.close();
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::string liveReply(const DATA_ZOL& d) {
  std::string out;
  out.reserve(96);
  JsonObject json(out);
  // Relay 2 stands before relay 1: the site reads them in this order.
  for (int8_t place = 0;; ++place) {
    const auto row = std::find_if(kSettingsTable.begin(), kSettingsTable.end(),
                                  [place](const SettingField& f) { return f.liveAt == place; });
    if (row == kSettingsTable.end()) break;
    addMember(json, *row, d);
  }
  json.close();
  return out;
}

std::string settingsReply(const DATA_ZOL& d) {
  std::string out;
  out.reserve(1400);
  JsonObject json(out);
  for (const SettingField& row : kSettingsTable) {
    // Only rows marked inSettings appear, in table order.
    if (row.inSettings) addMember(json, row, d);
  }
  json.close();
  return out;
}

std::string fieldsReply() {
  std::string out = "[";
  for (const SettingField& row : kWritableSettings) {
    // A size above 1 means an object already follows the "[", so a comma is needed.
    if (out.size() > 1) out.push_back(',');
    JsonObject json(out);
    json.member("key", row.key);
    json.member("kind", kindName(row.conversion));
    json.member("min", row.range.min);
    json.member("max", row.range.max);
    json.boolMember("perSet", row.perSet);
    // choices is raw JSON built by choicesJson, not a string to be quoted.
    if (row.conversion == Conversion::kWord) json.rawMember("choices", choicesJson(row));
    json.close();
  }
  out.push_back(']');
  return out;
}

std::string statusReply(const DeviceStatus& s) {
  std::string out;
  out.reserve(192 + s.lastError.size() + s.portName.size());
  JsonObject json(out);
  json.member("state", deviceThreadStateName(s.state));
  json.member("lastError", s.lastError);
  json.member("queuedWrites", static_cast<int64_t>(s.queuedWrites));
  json.optionalMember("msSinceDecode", s.msSinceDecode);
  json.member("port", s.portName);
  json.member("id", s.slaveId);
  json.member("baud", s.line.baudRate);
  json.member("parity", s.line.parityCode);
  json.member("stopBits", s.line.stopBitsCode);
  json.member("dataBits", s.line.dataBits);
  json.member("link", linkStateName(s.link));
  json.optionalMember("linkSince", s.linkSinceMs);
  json.optionalMember("msSinceFresh", s.msSinceFresh);
  std::string failed = "[";
  for (const int block : s.failedBlocks) {
    if (failed.size() > 1) failed.push_back(',');
    failed += std::to_string(block);
  }
  failed.push_back(']');
  json.rawMember("failedBlocks", failed);
  json.optionalMember("lastErrorAt", s.lastErrorAtMs);
  json.boolMember("settingsKnown", s.settingsKnown);
  // Absent readings are written as null instead of being left out, so the member is always
  // present.
  if (s.readings) {
    std::string readings;
    JsonObject r(readings);
    r.member("temperature", s.readings->temperature);
    r.member("humidity", s.readings->humidity);
    r.member("stateRe2", s.readings->stateRe2);
    r.member("stateRe1", s.readings->stateRe1);
    r.member("tunit", s.readings->tunit);
    r.member("at", s.readings->atMs);
    r.close();
    json.rawMember("readings", readings);
  } else {
    json.nullMember("readings");
  }
  json.close();
  return out;
}

std::string displaySetsReply(const DATA_ZOL& d) {
  std::string out = "{\"inUse\":";
  out += std::to_string(displaySetInUse(d.display_mode));
  out += ",\"sets\":[";
  // Exactly three sets are written, each with only the perSet rows, read from the set that
  // displaySetOf picks.
  for (size_t set = 0; set < 3; ++set) {
    if (set) out.push_back(',');
    JsonObject json(out);
    for (const SettingField& row : kWritableSettings) {
      if (row.perSet) json.member(row.key, row.inSet.number(displaySetOf(d, set)));
    }
    json.close();
  }
  out += "]}";
  return out;
}

}  // namespace zol
