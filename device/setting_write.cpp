/*
 * Checks a requested settings change and works out where it lands. parseSettingWrite looks the key
 * up among the writable rows and checks the set. It then parses and range-checks the number, or
 * picks a word, and gives a SettingWrite. The other functions resolve that write against a
 * display_mode: the set and register it goes to, what the device then shows, what the record holds
 * now, and how the record takes the new value.
 */
#include "device/setting_write.h"

#include "device/register_image.h"

namespace zol {
namespace {

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

bool parseInteger(std::string_view text, int32_t& value) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
  int64_t magnitude = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    // Checked after every digit, so a long run of digits stops before the int64 overflows; 2^31
    // itself passes so that "-2147483648" parses, while "2147483648" fails the INT32_MAX test
    // below.
    if (magnitude > int64_t{1} << 31) return false;
  }
  const int64_t result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX) return false;
  value = static_cast<int32_t>(result);
  return true;
}

bool parseSettingWrite(std::string_view key, std::string_view value, int set, SettingWrite& out,
                       std::string& error) {
  const SettingField* row = findWritableSetting(key);
  // Without a set, any writable key passes; with one, the key must also be a display-set key. An
  // unknown key with a set outside 0..2 reports the set.
  if (set == kNoDisplaySet) {
    if (row == nullptr) {
      error = "No setting is named " + quoted(key) + "; nothing was changed";
      return false;
    }
  } else if (set < 0 || set > 2) {
    error = "The display set must be 0, 1 or 2; nothing was changed";
    return false;
  } else if (row == nullptr || !row->perSet) {
    error = quoted(key) + " is not a setting of a display set; nothing was changed";
    return false;
  }
  SettingValue converted;
  if (row->conversion == Conversion::kWord) {
    // A word row never refuses: for tunit, "Celsius" gives field 0, written 'C', and any other
    // text, even "x", takes the last choice, field 1, written 'F'.
    converted = chooseWord(*row, value);
  } else {
    int32_t number = 0;
    if (!parseInteger(value, number)) {
      error = quoted(value) + " is not a valid integer value";
      return false;
    }
    if (number < row->range.min || number > row->range.max) {
      error = quoted(value) + " is out of range for " + std::string(row->key) + " (" +
              std::to_string(row->range.min) + ".." + std::to_string(row->range.max) +
              "); nothing was changed";
      return false;
    }
    converted = convertNumber(*row, number);
  }
  out = {row, set, converted};
  return true;
}

int targetSet(const SettingWrite& write, uint8_t displayMode) {
  if (!write.row->perSet) return kNoDisplaySet;
  return write.set == kNoDisplaySet ? static_cast<int>(displaySetInUse(displayMode)) : write.set;
}

int32_t targetRegister(const SettingWrite& write, uint8_t displayMode) {
  const int set = targetSet(write, displayMode);
  // A single-register key holds the same register in all three slots, so slot 0 serves.
  return write.row->registers[set == kNoDisplaySet ? 0 : static_cast<size_t>(set)];
}

int64_t shownValue(const SettingWrite& write) {
  return decodeRegisterValue(write.row->decode, static_cast<uint16_t>(write.value.written));
}

int64_t recordValue(const SettingWrite& write, const DATA_ZOL& record) {
  const int set = targetSet(write, record.display_mode);
  // A display-set key reads that set's own copy, which differs from the record's member when
  // another set is in use.
  if (set == kNoDisplaySet) return write.row->member.number(record);
  return write.row->inSet.number(displaySetOf(record, static_cast<size_t>(set)));
}

void showInRecord(const SettingWrite& write, DATA_ZOL& record) {
  const SettingField& row = *write.row;
  const int set = targetSet(write, record.display_mode);
  // The record shows the set in use; the sets keep their own values.
  if (set == kNoDisplaySet || static_cast<size_t>(set) == displaySetInUse(record.display_mode)) {
    row.member.setNumber(record, write.value.field);
  }
  if (set != kNoDisplaySet) {
    row.inSet.setNumber(displaySetOf(record, static_cast<size_t>(set)), write.value.field);
  }
}

}  // namespace zol
