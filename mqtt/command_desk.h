// The answers to settings writes that arrive on the devices' command topics:
// each goes through the site's checks, a rate limit per register of each
// device and the one write queue, to the device whose topic it came on; its
// answer comes at once when it is refused or needs no write, else once the
// ledger has settled the write (or it has waited long enough). Runs on the
// MQTT thread; no broker is needed.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_state.h"
#include "mqtt/rate_limit.h"
#include "settings/mqtt_settings.h"

namespace zol {

struct MqttAnswer {
  uint8_t device = 0;   // whose result topic it goes to
  std::string payload;  // resultPayload()
};

class MqttCommandDesk {
 public:
  using Clock = std::chrono::steady_clock;

  MqttCommandDesk(const MqttSettings& settings, DeviceState& state);

  // A command for `device` (its id on the line): its answer now, or none
  // while the write it queued is under way.
  std::optional<MqttAnswer> take(uint8_t device, std::string_view payload, Clock::time_point now);
  // The answers of the writes the ledger has settled, or that have waited
  // long enough: the device's own word when it has given it.
  std::vector<MqttAnswer> settled(Clock::time_point now);

 private:
  struct Pending {
    uint8_t device;
    uint64_t id;
    std::string key, value;
    Clock::time_point until;
  };

  const MqttSettings& settings_;
  DeviceState& state_;
  WriteRateLimit rateLimit_;
  std::deque<Pending> pending_;
};

}  // namespace zol
