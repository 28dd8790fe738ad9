// MQTT's writes per register: a burst, then the rate, each register of each
// device alone.
#include "mqtt/rate_limit.h"

#include <gtest/gtest.h>

namespace zol {
namespace {

using namespace std::chrono_literals;

TEST(WriteRateLimit, ABurstThenTheRatePerRegister) {
  WriteRateLimit limit(2, 1);
  const WriteRateLimit::Clock::time_point t0{};
  std::chrono::seconds wait{};
  const struct {
    uint8_t device;
    int32_t registerNumber;
    std::chrono::milliseconds at;
    bool taken;
    std::chrono::seconds retryAfter;  // when refused
  } steps[] = {
      {1, 3001, 0ms, true, {}},
      {1, 3001, 0ms, true, {}},
      {1, 3001, 0ms, false, 60s},  // the burst is spent
      {1, 2000, 0ms, true, {}},    // another register has its own bucket
      {2, 3001, 0ms, true, {}},    // and so has another device's
      {1, 3001, 30s, false, 30s},  // half a token back
      {1, 3001, 60s, true, {}},    // one a minute
      {1, 3001, 61s, false, 59s},
      // A long pause fills the bucket up to the burst, no further.
      {1, 3001, 3600s, true, {}},
      {1, 3001, 3600s, true, {}},
      {1, 3001, 3600s, false, 60s},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.device) + "/" + std::to_string(step.registerNumber) + " at " +
                 std::to_string(step.at.count()));
    EXPECT_EQ(limit.take(step.device, step.registerNumber, t0 + step.at, wait), step.taken);
    if (!step.taken) {
      EXPECT_EQ(wait, step.retryAfter);
    }
  }
}

}  // namespace
}  // namespace zol
