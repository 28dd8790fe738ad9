// "/writes.cgi": the fate of every settings change of the last minutes,
// whoever sent it, for the site to tell the user exactly what became of each:
//   {"writes":[{"id":7,"key":"brlevel","set":null,"value":4,"fate":"kept",
//               "message":"","deviceValue":7,"at":1765000000000,
//               "source":"site"}, ...]}
// oldest first; "set" 0..2 for a display key, "value" as the settings reply
// shows it, "fate" "queued", "refused" (with "message"), "written", "failed"
// (with "message"), "confirmed" or "kept" (with "deviceValue") by the first
// poll that read its register after the echo, "at" Unix ms of the last
// change, "source" "site", "mqtt" or "file".
// "/writes.cgi?id=N": that change alone, as one such object; 404 when the id
// is unknown (never given, or older than the ledger keeps).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "device/device_state.h"
#include "device/write_ledger.h"
#include "http/request.h"

namespace zol {

// `defaultId`: the default device's id, for the entries that name it as 0.
std::string writesReply(const std::vector<WriteEntry>& entries, uint8_t defaultId = 0);

// `parameters` is the query: empty, or "id=N".
Reply writesEndpoint(std::string_view parameters, const DeviceState& state);

}  // namespace zol
