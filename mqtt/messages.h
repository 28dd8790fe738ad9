// What the program publishes over MQTT, as plain text built from the device's
// record and status: topics under one prefix, the state, the line's health,
// the results of settings writes, and Home Assistant's discovery
// configurations. No broker is needed to build or test them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/data_zol.h"
#include "device/device_state.h"
#include "device/line_health.h"

namespace zol {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = true;
};

// A topic level made of the device's own text: MQTT's wildcards, the level
// separator, spaces and control characters become '_'.
std::string topicLevel(std::string_view text);
// "zol/<model>-<id>".
std::string defaultTopicPrefix(std::string_view model, uint8_t id);

struct MqttTopics {
  explicit MqttTopics(std::string prefix);
  std::string prefix, availability, state, line, command, result;
};

// {"temperature":21.5,"humidity":45.0,"unit":"°C","relay1":"ON","relay2":"OFF","time":1765...}
// Readings in degrees and percent; null for the 9999 error readings. "time"
// is the decode's time in ms since the epoch, left out when `timeMs` is 0.
std::string statePayload(const DATA_ZOL& record, int64_t timeMs);

// The device thread's state and, given the line's counters, one entry per
// block of the poll, for writes and for the version request.
std::string linePayload(const DeviceStatus& status, const LineHealth::Snapshot* line);

// {"key":"brlevel","value":"4","ok":true,"message":"..."}
std::string resultPayload(std::string_view key, std::string_view value, bool ok,
                          std::string_view message);

// Retained configurations that make Home Assistant show the device: two
// sensors (temperature in the unit `tunit` says, humidity) and two binary
// sensors (the relays), one device, all following the availability topic.
std::vector<MqttMessage> discoveryMessages(const MqttTopics& topics, const DATA_ZOL& record,
                                           uint8_t id);

}  // namespace zol
