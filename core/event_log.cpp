/*
 * Holds the log in a mutex-guarded deque of lines numbered 1, 2, 3 and on without gaps. Past
 * kKeptLines the oldest line is dropped, so a reader asking after a number no longer kept gets
 * everything from the oldest kept line.
 */
#include "core/event_log.h"

#include <algorithm>

namespace zol {

uint64_t EventLog::append(std::string text) {
  std::lock_guard lock(mutex_);
  lines_.push_back({++lastSeq_, std::move(text)});
  if (lines_.size() > kKeptLines) lines_.pop_front();
  return lastSeq_;
}

std::vector<LogEntry> EventLog::after(uint64_t seq, size_t limit) const {
  std::lock_guard lock(mutex_);
  // Numbers run without gaps, so the first line wanted is found by arithmetic.
  std::vector<LogEntry> out;
  if (lines_.empty() || seq >= lastSeq_) return out;
  const uint64_t first = lines_.front().seq;
  size_t index = seq < first ? 0 : static_cast<size_t>(seq - first + 1);
  for (; index < lines_.size() && out.size() < limit; ++index) out.push_back(lines_[index]);
  return out;
}

uint64_t EventLog::lastSeq() const {
  std::lock_guard lock(mutex_);
  return lastSeq_;
}

std::string withLineBreaks(std::string line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < line.size() && line[i + 1] == '\n') ++i;
    } else {
      out.push_back(line[i]);
    }
  }
  return out;
}

}  // namespace zol
