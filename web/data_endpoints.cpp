#include "web/data_endpoints.h"

#include <algorithm>

#include "device/settings_table.h"
#include "web/json_writer.h"

namespace zol {

namespace {

void addMember(JsonObject& json, const SettingField& row, const DATA_ZOL& d) {
  if (row.member.isText()) {
    json.member(row.key, row.member.text(d));
  } else {
    json.member(row.key, row.member.number(d));
  }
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
    if (row.inSettings) addMember(json, row, d);
  }
  json.close();
  return out;
}

std::string statusReply(const DeviceStatus& s) {
  std::string out;
  out.reserve(192 + s.lastError.size() + s.portName.size());
  JsonObject json(out);
  json.member("state", deviceThreadStateName(s.state));
  json.member("lastError", s.lastError);
  json.member("queuedWrites", static_cast<int64_t>(s.queuedWrites));
  if (s.msSinceDecode) {
    json.member("msSinceDecode", *s.msSinceDecode);
  } else {
    json.nullMember("msSinceDecode");
  }
  json.member("port", s.portName);
  json.member("id", s.slaveId);
  json.member("baud", s.line.baudRate);
  json.member("parity", s.line.parityCode);
  json.member("stopBits", s.line.stopBitsCode);
  json.member("dataBits", s.line.dataBits);
  json.close();
  return out;
}

}  // namespace zol
