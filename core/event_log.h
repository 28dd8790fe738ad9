// The program's log: numbered lines, the newest kept, so that a page can ask
// for what came after the last line it showed.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "web/console.h"

namespace zol {

class EventLog {
 public:
  static constexpr size_t kKeptLines = 10000;

  // Returns the line's number.
  uint64_t append(std::string text);
  std::vector<LogEntry> after(uint64_t seq, size_t limit) const;
  uint64_t lastSeq() const;

 private:
  mutable std::mutex mutex_;
  std::deque<LogEntry> lines_;
  uint64_t lastSeq_ = 0;
};

// The device writes "\r\n" (and a lone "\r") inside a line: both become "\n".
std::string withLineBreaks(std::string line);

}  // namespace zol
