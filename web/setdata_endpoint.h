// "/setdata.cgi": one "key:value" text changes one device setting. The record
// field takes the new value at once and one register write is queued for the
// device thread; the next poll brings the device's own value back.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "device/device_state.h"
#include "web/request.h"

namespace zol {

enum class Conversion {
  kInteger,  // decimal, -32768..65535 (a register holds 16 bits), written as is
  kByte,     // decimal, 0..255
  kParity,   // a byte; the device takes the letter "N" (0), "O" (1) or "E" (others)
  kConnect,  // a byte, 1 becoming 3
  kWord,     // the value compared with the row's words, the last choice for any other text
};

struct WordChoice {
  std::string_view text;  // empty in the last choice, which takes any other text
  int32_t field;
  int32_t written;
};

struct SettingRow {
  std::string_view key;
  Conversion conversion;
  // The registers of display sets 0, 1 and 2; all three equal for a register
  // that does not depend on display_mode.
  std::array<int32_t, 3> registers;
  void (*store)(DATA_ZOL&, int32_t);
  std::array<WordChoice, 3> words{};
};

std::span<const SettingRow> settingRows();

// Converts a value text as StrToInt would, restricted to decimal: an optional
// sign and digits, within 32 bits. No spaces, no hex.
bool parseInteger(std::string_view text, int32_t& value);

// Runs the endpoint for one parameter text. 200 with an empty body when the
// write is queued; otherwise an error status with a message and nothing changed.
Reply setDataEndpoint(std::string_view parameters, DeviceState& state);

}  // namespace zol
