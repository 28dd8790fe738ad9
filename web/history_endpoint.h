// "/history.cgi": the stored readings of a time range.
//   ?from=T&to=T&points=N    T in ms since the epoch, from < to, N 1..2000:
//     {"from":T,"to":T,"width":ms,"gap":ms,"resolution":"reading"|"minute"|"hour",
//      "buckets":[{"t":start,"n":readings,"tMin":231,"tMax":236,"tMean":233.5,
//                  "hMin":..,"hMax":..,"hMean":..,"relay1":true,"relay2":null}, ...]}
//     temperatures and humidities in tenths, as the live readings; only the
//     buckets with readings are listed, and two further apart than "gap" have
//     a gap between them; relays at each bucket's end: true on, false off,
//     null not in use.
//   &format=csv   the readings of the range (at most 31 days and 1000000
//     readings) as a download:
//     "time,temperature,humidity,relay1,relay2", then one reading a line.
// Bad parameters: 400 with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "web/request.h"

namespace zol {

inline constexpr int kMaxHistoryPoints = 2000;
inline constexpr int64_t kMaxCsvRangeMs = 31LL * 86400000;
// A reply is built whole in memory: at a reading a second (kept 7 days by
// default) 31 days are far fewer; longer raw retentions meet this bound.
inline constexpr size_t kMaxCsvReadings = 1000000;
inline constexpr int64_t kMaxHistoryRangeMs = 3660LL * 86400000;

struct HistoryAccess {
  std::filesystem::path file;
  int rawDays = 7;  // the raw readings kept; older ones only as minutes
  size_t maxCsvReadings = kMaxCsvReadings;
};

Reply historyEndpoint(std::string_view parameters, const HistoryAccess& history, int64_t nowMs);

}  // namespace zol
