// What the program publishes over MQTT, as plain text built from each
// device's record and status: topics under one prefix (the program's own,
// and a level per device of the line, named by its id), the state, the
// line's health, the results of settings writes, and Home Assistant's
// discovery configurations. No broker is needed to build or test them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/data_zol.h"
#include "device/device_state.h"
#include "device/line_health.h"
#include "settings/device_names.h"

namespace zol {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = true;
};

// A topic level made of outside text (a device's, a port's name): MQTT's
// wildcards, the level separator, spaces and control characters become '_'.
std::string topicLevel(std::string_view text);
// "zol/<machine>/<line>": the line where the program runs, so that lines of
// the same name on other machines publish to the same broker apart. The
// line's name loses a leading "/dev/"; without a machine name, "zol/<line>".
std::string defaultTopicPrefix(std::string_view machine, std::string_view line);

// One device's topics: "<prefix>/<id>/...".
struct DeviceTopics {
  DeviceTopics(const std::string& prefix, uint8_t id);
  std::string prefix, availability, state, command, result;
};

// The program's own topics: its availability (the last will), the line's
// health and the filter that takes every device's commands.
struct MqttTopics {
  explicit MqttTopics(std::string prefix);
  std::string prefix, availability, line, commands;
  DeviceTopics device(uint8_t id) const { return DeviceTopics(prefix, id); }
  // The device whose command topic `topic` is: "<prefix>/<id>/set", the id
  // written as the program writes it (1 to 247); none for any other topic.
  std::optional<uint8_t> commandDevice(std::string_view topic) const;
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

// Retained configurations that make Home Assistant show a device: two
// sensors (temperature in the unit `tunit` says, humidity) and two binary
// sensors (the relays), one Home Assistant device for each device of the
// line, available while both the program and the device are. Ids and topics
// come from the prefix and the id only; the device's name (Latin-1) names
// it, its location is the suggested area, and a rename changes nothing else.
std::vector<MqttMessage> discoveryMessages(const MqttTopics& topics, uint8_t id,
                                           const DATA_ZOL& record, const DeviceNames& names);

}  // namespace zol
