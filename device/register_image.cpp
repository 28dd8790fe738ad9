#include "device/register_image.h"

#include <iterator>

#include "device/settings_table.h"

namespace zol {
namespace {

constexpr size_t kRowCount = std::size(table::kRows);

// The image offset of each row's register per display set, worked out once.
constexpr auto kOffsets = [] {
  std::array<std::array<size_t, 3>, kRowCount> offsets{};
  for (size_t i = 0; i < kRowCount; ++i) {
    const SettingField& row = table::kRows[i];
    for (size_t set = 0; set < 3; ++set) {
      offsets[i][set] = table::readsARegister(row.decode)
                            ? registerImageOffset(row.function, row.sourceRegister(set))
                            : kNotInImage;
    }
  }
  return offsets;
}();

int64_t decodeNumber(Decode rule, const RegisterImage& image, size_t offset) {
  // The constants have no register in the image.
  if (offset == kNotInImage) return decodeRegisterValue(rule, 0);
  return decodeRegisterValue(rule, registerHighFirst(image, offset));
}

const char* decodeText(Decode rule, const RegisterImage& image, size_t offset) {
  if (rule == Decode::kOnOff) return image[offset + 1] != 0 ? "ON" : "OFF";
  return "No Use";
}

DisplaySet& displaySet(DATA_ZOL& r, size_t set) {
  return set == 1 ? r.displaySet1 : set == 2 ? r.displaySet2 : r.displaySet0;
}

}  // namespace

// The decoding rules, each named after what it keeps of the register.
int64_t decodeRegisterValue(Decode rule, uint16_t value) {
  const auto low = static_cast<uint8_t>(value & 0xFF);
  switch (rule) {
    case Decode::kSigned16:
      return static_cast<int16_t>(value);
    case Decode::kUnsigned16:
      return value;
    case Decode::kLowByte:
      return low;
    case Decode::kLowNibble:
      return low & 0x0F;
    case Decode::kParityLetter:
      // A never-read zero counts as even too.
      return low == 'N' ? 0 : low == 'O' ? 1 : 2;
    case Decode::kLetterF:
      return low == 'F' ? 1 : 0;
    case Decode::kOne:
      return 1;
    default:
      return 0;
  }
}

void DecodeDeviceData(const RegisterImage& image, DATA_ZOL& r) {
  for (size_t i = 0; i < kRowCount; ++i) {
    const SettingField& row = table::kRows[i];
    if (row.decode == Decode::kNone) continue;
    if (row.perSet) {
      for (size_t set = 0; set < 3; ++set) {
        row.inSet.setNumber(displaySet(r, set), decodeNumber(row.decode, image, kOffsets[i][set]));
      }
    } else if (row.member.isText()) {
      row.member.setText(r, decodeText(row.decode, image, kOffsets[i][0]));
    } else {
      row.member.setNumber(r, decodeNumber(row.decode, image, kOffsets[i][0]));
    }
  }
  // The record's own display members show the set that display_mode chooses.
  const DisplaySet& current = displaySet(r, displaySetInUse(r.display_mode));
  for (const SettingField& row : kSettingsTable) {
    if (row.perSet) row.member.setNumber(r, row.inSet.number(current));
  }
}

}  // namespace zol
