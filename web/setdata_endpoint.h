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

// The reply header that names a queued change's entry in "/writes.cgi".
inline constexpr const char* kWriteIdHeader = "X-ZOL-Write-Id";
// A change refused because the device cannot take it now.
inline constexpr const char* kNotAnsweringMessage = "The device is not answering; nothing was sent";

// Runs the endpoint for one parameter text. 200 with an empty body and the
// write's id in kWriteIdHeader when the write is queued; otherwise an error
// status with a message and nothing changed: 503 while the device is not
// answering or none is connected.
Reply setDataEndpoint(std::string_view parameters, DeviceState& state);

// "/setdisplay.cgi": one key of display set `set` ("0".."2") changed in that
// set's registers, whichever set the device shows; the same conversions and
// replies as "/setdata.cgi".
Reply setDisplayEndpoint(std::string_view set, std::string_view key, std::string_view value,
                         DeviceState& state);

}  // namespace zol
