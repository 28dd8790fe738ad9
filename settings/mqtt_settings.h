// Section [MQTT] of the settings file: where the program publishes its
// device's readings and whether it takes settings writes from there. The
// broker's password is kept here as the broker needs it; it is never logged.
#pragma once

#include <cstdint>
#include <string>

#include "settings/ini_file.h"

namespace zol {

struct MqttSettings {
  bool enabled = false;
  std::string host = "localhost";
  uint16_t port = 1883;  // 8883 when TLS is on and no port is given
  std::string clientId;  // empty: made from the topic prefix
  std::string username;  // empty: no login
  std::string password;
  std::string topicPrefix;  // empty: "zol/<machine>/<line>" once a device is found
  bool tls = false;
  std::string caFile;        // needed with TLS
  bool discovery = true;     // Home Assistant's discovery configurations
  bool allowWrites = false;  // the command topic takes settings writes
  // Writes from the command topic, per register: a burst of this many, then
  // writesPerMinute (a token bucket).
  unsigned writeBurst = 5;
  unsigned writesPerMinute = 1;
};

// Reads the section. A value that is bad leaves MQTT off and says why in
// `problem` (one line, naming the key); the other keys' defaults are
// as above.
MqttSettings readMqttSettings(const IniFile& ini, std::string& problem);

}  // namespace zol
