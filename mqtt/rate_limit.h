// How often MQTT may write one register of one device: a token bucket per
// register of each device of the line, full
// at `burst` writes and refilled at `perMinute` writes a minute, so that a
// flood of valid commands cannot wear out the device's memory or hold the
// line for the site's own changes. Kept as the time the bucket is next
// empty (the generic cell rate algorithm), in whole clock ticks: no
// rounding drifts.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

namespace zol {

class WriteRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  WriteRateLimit(unsigned burst, unsigned perMinute);

  // Takes one write of `device`'s `registerNumber` at `now`; false when its
  // bucket is empty, with the wait until the next write in `retryAfter`.
  bool take(uint8_t device, int32_t registerNumber, Clock::time_point now,
            std::chrono::seconds& retryAfter);

 private:
  Clock::duration interval_;   // between two writes at the rate
  Clock::duration tolerance_;  // how far ahead of the rate a burst may run
  // When each register's bucket is empty again; at most one per register of
  // the settings table for each device of the line.
  std::map<std::pair<uint8_t, int32_t>, Clock::time_point> emptyAt_;
};

}  // namespace zol
