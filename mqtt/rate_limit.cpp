/*
 * Admits or refuses each MQTT write to a register by moving that register's next-empty time
 * forward one interval per accepted write.
 */
#include "mqtt/rate_limit.h"

#include <algorithm>

namespace zol {

WriteRateLimit::WriteRateLimit(unsigned burst, unsigned perMinute)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)) /
                std::max(perMinute, 1u)),
      tolerance_(interval_ * (std::max(burst, 1u) - 1)) {}

bool WriteRateLimit::take(uint8_t device, int32_t registerNumber, Clock::time_point now,
                          std::chrono::seconds& retryAfter) {
  const auto it = emptyAt_.try_emplace({device, registerNumber}, now).first;
  const Clock::time_point empty = std::max(it->second, now);
  // With burst 3 and 6 a minute (interval 10 s, tolerance 20 s), three writes at once pass and a
  // fourth waits 10 s.
  if (empty - now > tolerance_) {
    retryAfter = std::chrono::ceil<std::chrono::seconds>(empty - tolerance_ - now);
    return false;
  }
  it->second = empty + interval_;
  return true;
}

}  // namespace zol
