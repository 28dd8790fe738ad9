// "/writes.cgi": the fate of the last settings changes, for the site to tell
// the user exactly what became of each one it sent:
//   {"writes":[{"id":7,"key":"brlevel","set":null,"value":4,"fate":"kept",
//               "message":"","deviceValue":7,"at":1765000000000}, ...]}
// oldest first; "set" 0..2 for a display key, "value" as the settings reply
// shows it, "fate" "queued", "written", "failed" (with "message"),
// "confirmed" or "kept" (with "deviceValue") by the first poll that read its
// register after the echo, "at" Unix ms of the last change.
#pragma once

#include <string>
#include <vector>

#include "device/write_ledger.h"

namespace zol {

std::string writesReply(const std::vector<WriteEntry>& entries);

}  // namespace zol
