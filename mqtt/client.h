// The program's MQTT side, on a thread of its own: it connects to the broker
// once the topic prefix is known and publishes its own availability (with
// "offline" as the last will), the line's health every minute and, for each
// device of the line, its availability, its state after each decode that
// changed it and at least every minute, and, when asked, Home Assistant's
// discovery configurations; and it takes settings writes from each device's
// command topic through the same checks and queue as the site.
// A broker that is down or refuses costs one log line and a reconnect with a
// growing pause, up to a minute; polling and serving never wait for it, and
// nothing queues up meanwhile: the newest state is sent once connected.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/device_state.h"
#include "device/line_health.h"
#include "settings/device_name_book.h"
#include "settings/mqtt_settings.h"

namespace zol {

// What the client publishes from; the pointers may be null.
struct MqttSources {
  DeviceState& state;
  const LineHealth* health = nullptr;     // the line's counters for the minutely line message
  const DeviceNameBook* names = nullptr;  // the devices' names, for discovery
  std::string machine;                    // this machine's name, for the default prefix
};

class MqttClient {
 public:
  using Log = std::function<void(const std::string& line)>;

  MqttClient(MqttSettings settings, MqttSources sources, Log log);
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
