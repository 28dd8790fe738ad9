// "/setdata.cgi": one "key:value" text changes one device setting, and
// "/setdisplay.cgi" one key of one display set. The text is checked by the
// one settings parser (device/setting_write.h) and queued as every change
// is (DeviceState::submitWrite); the next poll brings the device's own value
// back and settles the change in the ledger ("/writes.cgi").
#pragma once

#include <span>
#include <string_view>

#include "device/device_state.h"
#include "device/settings_table.h"
#include "http/request.h"

namespace zol {

// The settings write rows: the writable rows of the settings table.
using SettingRow = SettingField;
std::span<const SettingRow> settingRows();

// The reply header that names a change's entry in "/writes.cgi".
inline constexpr const char* kWriteIdHeader = "X-ZOL-Write-Id";

// Runs the endpoint for one parameter text. 200 with an empty body and the
// write's id in kWriteIdHeader when the write is queued; otherwise an error
// status with a message and nothing changed: 503 while the device is not
// answering or none is connected (the refusal's id in kWriteIdHeader too).
// `device` as DeviceState names it (0: the default device).
Reply setDataEndpoint(std::string_view parameters, DeviceState& state, uint8_t device = 0);

// "/setdisplay.cgi": one key of display set `set` ("0".."2") changed in that
// set's registers, whichever set the device shows; the same conversions and
// replies as "/setdata.cgi".
Reply setDisplayEndpoint(std::string_view set, std::string_view key, std::string_view value,
                         DeviceState& state, uint8_t device = 0);

}  // namespace zol
