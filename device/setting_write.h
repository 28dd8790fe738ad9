// One settings change as the site, MQTT and parameter files ask for it: a
// key, a value text and, for a display key, the display set. The parser
// checks it against the settings table (the key, the number, its range or
// the word) and gives the typed change every writer queues.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/data_zol.h"
#include "device/settings_table.h"

namespace zol {

struct SettingWrite {
  const SettingField* row = nullptr;
  // 0..2: that set's register, whichever set the device shows; kNoDisplaySet:
  // the set in use, for a display key (the key's one register otherwise).
  int set = kNoDisplaySet;
  SettingValue value;
};

// Converts a value text as StrToInt would, restricted to decimal: an optional
// sign and digits, within 32 bits. No spaces, no hex.
bool parseInteger(std::string_view text, int32_t& value);

// `set` is kNoDisplaySet for any writable key, or 0..2 for a display key. On
// refusal `error` says why, in words for the user, and ends in "nothing was
// changed" where the check concerns the key or the range.
bool parseSettingWrite(std::string_view key, std::string_view value, int set, SettingWrite& out,
                       std::string& error);

// The display set whose register `write` goes to while `displayMode` is
// shown; kNoDisplaySet for a key that has one register.
int targetSet(const SettingWrite& write, uint8_t displayMode);

// The register `write` goes to while `displayMode` is shown.
int32_t targetRegister(const SettingWrite& write, uint8_t displayMode);

// What the device shows once it has taken `write`: the low 16 bits sent,
// decoded by the row's rule.
int64_t shownValue(const SettingWrite& write);

// What `record` shows for the register of `write` (the set resolved as above).
int64_t recordValue(const SettingWrite& write, const DATA_ZOL& record);

// The record shows the new value: the set's member and, for the set in use,
// the record's own member.
void showInRecord(const SettingWrite& write, DATA_ZOL& record);

}  // namespace zol
