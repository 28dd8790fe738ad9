// "/setdata.cgi": one "key:value" text changes one device setting. The record
// field takes the new value at once and one register write is queued for the
// device thread; the next poll brings the device's own value back.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "device/device_state.h"
#include "device/settings_table.h"
#include "web/request.h"

namespace zol {

// The settings write rows: the writable rows of the settings table.
using SettingRow = SettingField;
std::span<const SettingRow> settingRows();

// Converts a value text as StrToInt would, restricted to decimal: an optional
// sign and digits, within 32 bits. No spaces, no hex.
bool parseInteger(std::string_view text, int32_t& value);

// Runs the endpoint for one parameter text. 200 with an empty body when the
// write is queued; otherwise an error status with a message and nothing changed.
Reply setDataEndpoint(std::string_view parameters, DeviceState& state);

}  // namespace zol
