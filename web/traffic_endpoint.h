// "/traffic.cgi": the health of the serial line and the last frames on it.
//   {"since":ms,                     counting began (start or the last reset)
//    "rows":[{"name":"0 register","function":4,"first":0,"count":1,
//             "requests":..,"good":..,"timeouts":..,"crcErrors":..,"exceptions":..,
//             "wrongId":..,"wrongFunction":..,"wrongCount":..,"wrongEcho":..,
//             "portErrors":..,"lastReplyUs":..|null,"p95ReplyUs":..|null,
//             "worst":false}, ...],  the poll's blocks, then "write" and "version";
//                                    "worst" marks the row failing most often
//    "frames":[{"t":us,"dir":"tx"|"rx","length":8,"hex":"09 03 00 64 ..."}, ...]}
//                                    oldest first, t in µs since the epoch
//   ?format=text   the frames as a download, one line each:
//     "2026-12-16T09:07:07.123456Z tx 09 03 00 64 00 11 c4 8e"
// "/traffic_reset.cgi" (POST, behind the login): counting starts again.
#pragma once

#include <string_view>

#include "device/line_health.h"
#include "http/request.h"
#include "link/frame_trace.h"

namespace zol {

Reply trafficEndpoint(std::string_view parameters, const LineHealth& health,
                      const FrameTrace& trace);
Reply trafficResetEndpoint(LineHealth& health);

}  // namespace zol
