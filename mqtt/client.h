// The program's MQTT side, on a thread of its own: it connects to the broker
// once the topic prefix is known, publishes the device's state after each
// decode that changed it and at least every minute, the line's health every
// minute, its availability (with "offline" as the last will) and, when asked,
// Home Assistant's discovery configurations; and it takes settings writes
// from the command topic through the same checks and queue as the site.
// A broker that is down or refuses costs one log line and a reconnect with a
// growing pause, up to a minute; polling and serving never wait for it, and
// nothing queues up meanwhile: the newest state is sent once connected.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/device_state.h"
#include "device/line_health.h"
#include "settings/mqtt_settings.h"

namespace zol {

class MqttClient {
 public:
  using Log = std::function<void(const std::string& line)>;

  // `health`: the line's counters for the minutely line message; may be null.
  MqttClient(MqttSettings settings, DeviceState& state, const LineHealth* health, Log log);
  ~MqttClient();  // stop()
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  void start();
  // Publishes "offline" when connected, disconnects and joins the thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zol
