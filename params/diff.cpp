/*
 * Compares a parameter file with a device's record and lists each setting the device would show
 * differently after writing the file's value. Rows outside the display sets come first, then the
 * per-set rows set by set, and display_mode last of all.
 */
#include "params/diff.h"

namespace zol {

std::string SettingChange::name() const {
  std::string text(row->key);
  // For example, a per-set key in set 2 is named "<key> (set 2)".
  if (set != kNoDisplaySet) text += " (set " + std::to_string(set) + ")";
  return text;
}

int64_t deviceValueOf(const SettingChange& change, const DATA_ZOL& record) {
  if (change.set == kNoDisplaySet) return change.row->member.number(record);
  return change.row->inSet.number(displaySetOf(record, static_cast<size_t>(change.set)));
}

std::vector<SettingChange> parameterDifferences(const ParameterFile& file, const DATA_ZOL& device) {
  std::vector<SettingChange> changes;
  const auto consider = [&](const SettingField& row, int set, int64_t fileValue) {
    SettingChange change;
    change.row = &row;
    change.set = set;
    // Rows outside the sets use registers[0]; per-set rows use the register of their set.
    change.registerNumber = row.registers[set == kNoDisplaySet ? 0 : static_cast<size_t>(set)];
    change.deviceValue = deviceValueOf(change, device);
    change.fileValue = fileValue;
    change.written = writtenValueOf(row, fileValue);
    change.expected = shownValueOf(row, fileValue);
    // The comparison is with the value the device would show, not the raw file value, so a file
    // value that shows the same as the device is no change.
    if (change.expected != change.deviceValue) changes.push_back(change);
  };
  const SettingField* displayMode = nullptr;
  for (const SettingField& row : kWritableSettings) {
    if (row.perSet) continue;
    if (row.key == "display_mode") {
      displayMode = &row;
      continue;
    }
    consider(row, kNoDisplaySet, file.settings[writableIndex(row)]);
  }
  for (size_t set = 0; set < kDisplaySetCount; ++set) {
    for (const SettingField& row : kWritableSettings) {
      if (row.perSet)
        consider(row, static_cast<int>(set), file.displaySets[set][writableIndex(row)]);
    }
  }
  if (displayMode) {
    consider(*displayMode, kNoDisplaySet, file.settings[writableIndex(*displayMode)]);
  }
  return changes;
}

}  // namespace zol
