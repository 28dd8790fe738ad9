// "/history.cgi": the stored readings of a time range.
//   ?from=T&to=T&points=N    T in ms since the epoch, from < to, N 1..2000:
//     {"from":T,"to":T,"width":ms,"gap":ms,"resolution":"reading"|"minute"|"hour",
//      "buckets":[{"t":start,"n":readings,"tMin":231,"tMax":236,"tMean":233.5,
//                  "hMin":..,"hMax":..,"hMean":..,"relay1":true,"relay2":null}, ...]}
//     temperatures and humidities in tenths, as the live readings; only the
//     buckets with readings are listed, and two further apart than "gap" have
//     a gap between them; relays at each bucket's end: true on, false off,
//     null not in use.
//   &format=csv   the readings of the range (at most 31 days) as a download,
//     streamed in chunks (web/history_csv.h); at most two at once, a third
//     is 503 with a message.
// Bad parameters: 400 with the reason; times outside 1970..9999 among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/device_key.h"
#include "history/reading_pages.h"
#include "http/request.h"
#include "web/download_slots.h"

namespace zol {

inline constexpr int kMaxHistoryPoints = 2000;
inline constexpr int64_t kMaxCsvRangeMs = 31LL * 86400000;
inline constexpr int64_t kMaxHistoryRangeMs = 3660LL * 86400000;
// Each download holds one of the five workers while it lasts; the others
// stay for the site.
inline constexpr int kMaxCsvDownloads = 2;

struct HistoryAccess {
  std::filesystem::path file;
  int rawDays = 7;  // the raw readings kept; older ones only as minutes
  size_t csvPageRows = HistoryReadingPages::kPageRows;
  // Shared by the copies of this access (the server's and its context's).
  std::shared_ptr<DownloadSlots> csvDownloads = std::make_shared<DownloadSlots>(kMaxCsvDownloads);
  // The device whose history is shown: the one the program polls. None:
  // the readings of no known device.
  std::function<DeviceKey()> device{};
};

Reply historyEndpoint(std::string_view parameters, const HistoryAccess& history, int64_t nowMs);

}  // namespace zol
