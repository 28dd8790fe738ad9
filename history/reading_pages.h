// The readings of one device over a range, read a page at a time, for downloads of any
// length: each page opens the file and reads in a transaction of its own,
// so a slow client never holds a read transaction open against the writer,
// and no more than a page is in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/device_key.h"
#include "history/history_query.h"
#include "history/reading.h"

namespace zol {

class HistoryReadingPages {
 public:
  static constexpr size_t kPageRows = 2048;

  HistoryReadingPages(std::filesystem::path file, DeviceKey device, HistoryRange range,
                      size_t pageRows = kPageRows);

  // Hands the next readings (at most a page, oldest first) to `each`; none
  // once the range is done. The raw readings, and before them, where the raw
  // ones are gone, each minute's mean at the minute's start: where one ends
  // and the other begins is fixed by the first page. False and `error` when
  // the file cannot be read, also when it is gone after the first page (a
  // file missing from the start is an empty history), or the range is at fault.
  bool next(const std::function<void(const Reading&)>& each, std::string& error);
  bool done() const { return part_ == Part::kDone; }

 private:
  enum class Part { kStart, kMinutes, kRaw, kDone };

  std::filesystem::path file_;
  DeviceKey device_;
  HistoryRange range_;
  size_t pageRows_;
  Part part_ = Part::kStart;
  int64_t nextMs_ = 0;     // keyset: the next row's time is at least this
  int64_t minutesTo_ = 0;  // the minutes end where the raw readings begin
  int64_t rawFrom_ = 0;
};

}  // namespace zol
