/*
 * Builds MQTT topics and JSON payloads as plain strings. Every topic derives from one prefix,
 * device topics add the id as a level, and commandDevice turns a command topic back into the id.
 * Payloads are written with JsonObject, which appends members to a string until close(). Arrays
 * are assembled as separate strings and inserted with rawMember. Latin-1 text from the device or
 * settings is converted to UTF-8 before it enters a topic or JSON. discoveryMessages ties these
 * together: each entity's configuration points at the device's state topic and at both the
 * program's and the device's availability topics.
 */
#include "mqtt/messages.h"

#include "base/json_writer.h"
#include "base/latin1.h"

namespace zol {
namespace {

constexpr std::string_view kDiscoveryRoot = "homeassistant";

std::string unitOf(const DATA_ZOL& record) {
  // A tunit of 0 gives Celsius; any other value gives Fahrenheit.
  return record.tunit == 0 ? "°C" : "°F";
}

// Home Assistant's ids take letters, digits, '_' and '-'.
std::string nodeId(std::string_view prefix) {
  // Every other byte becomes '_', UTF-8 bytes included. For example, "zol/pc/ttyUSB0/5" becomes
  // "zol_pc_ttyUSB0_5".
  std::string out;
  for (const char c : prefix) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

}  // namespace

std::string topicLevel(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Comparing the unsigned byte keeps Latin-1 letters above 0x7F; latin1ToUtf8 then turns each
    // of them into two UTF-8 bytes.
    out += (c == '+' || c == '#' || c == '/' || byte <= 0x20 || byte == 0x7F) ? '_' : c;
  }
  return latin1ToUtf8(out);
}

std::string defaultTopicPrefix(std::string_view machine, std::string_view line) {
  constexpr std::string_view kDevices = "/dev/";
  // For example, machine "pc" and line "/dev/ttyUSB0" give "zol/pc/ttyUSB0"; an empty line name
  // becomes "line".
  if (line.starts_with(kDevices)) line.remove_prefix(kDevices.size());
  std::string out = "zol/";
  if (!machine.empty()) out += topicLevel(machine) + "/";
  return out + topicLevel(line.empty() ? "line" : line);
}

DeviceTopics::DeviceTopics(const std::string& p, uint8_t id)
    : prefix(p + "/" + std::to_string(id)),
      availability(prefix + "/availability"),
      state(prefix + "/state"),
      command(prefix + "/set"),
      result(prefix + "/result") {}

MqttTopics::MqttTopics(std::string p)
    : prefix(std::move(p)),
      availability(prefix + "/availability"),
      line(prefix + "/line"),
      commands(prefix + "/+/set") {}

std::optional<uint8_t> MqttTopics::commandDevice(std::string_view topic) const {
  constexpr std::string_view kSet = "/set";
  // starts_with alone would accept any longer prefix, such as "<prefix>x/5/set"; the '/' test
  // below rules that out.
  if (!topic.starts_with(prefix) || !topic.ends_with(kSet)) return std::nullopt;
  topic.remove_prefix(prefix.size());
  topic.remove_suffix(kSet.size());
  // What remains must be '/' plus one to three digits, with no leading zero. So "/12" gives 12,
  // while "/012", "/0" and "/1234" give none.
  if (topic.size() < 2 || topic.size() > 4 || topic[0] != '/' || topic[1] == '0') {
    return std::nullopt;
  }
  int id = 0;
  for (const char c : topic.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  // Three-digit ids from 248 to 999 pass the length test and are refused here.
  if (id > 247) return std::nullopt;
  return static_cast<uint8_t>(id);
}

std::string statePayload(const DATA_ZOL& record, int64_t timeMs) {
  std::string out;
  JsonObject json(out);
  for (const auto& [key, value] :
       {std::pair<std::string_view, int32_t>{"temperature", record.temperature},
        {"humidity", record.humidity}}) {
    // Error readings become JSON null. Other values go through appendTenths and are inserted raw,
    // so they appear as numbers, not strings.
    if (value == kErrorReading) {
      json.nullMember(key);
    } else {
      std::string number;
      appendTenths(number, value);
      json.rawMember(key, number);
    }
  }
  json.member("unit", unitOf(record));
  json.member("relay1", record.stateRe1);
  json.member("relay2", record.stateRe2);
  if (timeMs != 0) json.member("time", timeMs);
  json.close();
  return out;
}

std::string linePayload(const DeviceStatus& status, const LineHealth::Snapshot* line) {
  std::string out;
  JsonObject json(out);
  json.member("state", deviceThreadStateName(status.state));
  json.optionalMember("msSinceDecode", status.msSinceDecode);
  json.member("silentPolls", status.silentPolls);
  json.member("queuedWrites", static_cast<int64_t>(status.queuedWrites));
  json.member("lastError", latin1ToUtf8(status.lastError));
  if (line) {
    // The array is built by hand: each row is its own JsonObject appended to `blocks`, with a
    // comma before every row after the first.
    std::string blocks = "[";
    for (size_t row = 0; row < line->size(); ++row) {
      const LineCounts& c = (*line)[row];
      if (row > 0) blocks += ',';
      JsonObject b(blocks);
      b.member("block", lineRowName(row));
      b.member("requests", static_cast<int64_t>(c.requests));
      b.member("good", static_cast<int64_t>(c.good));
      b.member("timeouts", static_cast<int64_t>(c.timeouts));
      b.member("crcErrors", static_cast<int64_t>(c.crcErrors));
      b.member("exceptions", static_cast<int64_t>(c.exceptions));
      // The four kinds of mismatched reply are reported as one total.
      b.member("wrongReplies",
               static_cast<int64_t>(c.wrongId + c.wrongFunction + c.wrongCount + c.wrongEcho));
      b.optionalMember("p95ReplyUs", c.p95ReplyUs);
      b.close();
    }
    json.rawMember("blocks", blocks + "]");
  }
  json.close();
  return out;
}

std::string resultPayload(std::string_view key, std::string_view value, bool ok,
                          std::string_view message) {
  std::string out;
  JsonObject json(out);
  json.member("key", key);
  json.member("value", value);
  json.boolMember("ok", ok);
  json.member("message", message);
  json.close();
  return out;
}

std::vector<MqttMessage> discoveryMessages(const MqttTopics& topics, uint8_t id,
                                           const DATA_ZOL& record, const DeviceNames& names) {
  const DeviceTopics own = topics.device(id);
  const std::string node = nodeId(own.prefix);
  const std::string model = latin1ToUtf8(record.model);
  std::string device;
  {
    JsonObject json(device);
    std::string identifiers = "[";
    appendJsonString(identifiers, node);
    identifiers += "]";
    json.rawMember("identifiers", identifiers);
    // The name falls back from the configured name to "<model> <id>", and to "Device <id>" when
    // the model is empty too.
    json.member("name", !names.name.empty() ? latin1ToUtf8(names.name)
                                            : (model.empty() ? std::string("Device") : model) +
                                                  " " + std::to_string(id));
    json.member("model", model);
    json.member("sw_version", latin1ToUtf8(record.firmware));
    if (!names.location.empty()) json.member("suggested_area", latin1ToUtf8(names.location));
    json.close();
  }
  // Unavailable when the program has gone (its last will) or the device is silent.
  std::string availability = "[";
  // The list holds the program's availability topic, then the device's. With availability_mode
  // "all" below, the entities are available only while both report online.
  for (const std::string* topic : {&topics.availability, &own.availability}) {
    if (availability.size() > 1) availability += ',';
    JsonObject entry(availability);
    entry.member("topic", *topic);
    entry.close();
  }
  availability += "]";

  struct Entity {
    std::string_view component, object, name, valueKey, deviceClass, unit;
  };
  const std::string unit = unitOf(record);
  // Sensors get a unit and state_class "measurement"; binary sensors get "ON"/"OFF" payloads
  // instead. The relays have no device class.
  const Entity entities[] = {
      {"sensor", "temperature", "Temperature", "temperature", "temperature", unit},
      {"sensor", "humidity", "Humidity", "humidity", "humidity", "%"},
      {"binary_sensor", "relay1", "Relay 1", "relay1", "", ""},
      {"binary_sensor", "relay2", "Relay 2", "relay2", "", ""},
  };
  std::vector<MqttMessage> out;
  for (const Entity& e : entities) {
    std::string payload;
    JsonObject json(payload);
    json.member("name", e.name);
    json.member("unique_id", node + "_" + std::string(e.object));
    json.member("state_topic", own.state);
    json.member("value_template", "{{ value_json." + std::string(e.valueKey) + " }}");
    if (!e.deviceClass.empty()) json.member("device_class", e.deviceClass);
    if (e.component == "sensor") {
      json.member("unit_of_measurement", e.unit);
      json.member("state_class", "measurement");
    } else {
      json.member("payload_on", "ON");
      json.member("payload_off", "OFF");
    }
    json.rawMember("availability", availability);
    json.member("availability_mode", "all");
    json.rawMember("device", device);
    json.close();
    // For example "homeassistant/sensor/<node>/temperature/config". Each configuration is
    // retained, and its ids come only from the prefix and the id.
    out.push_back({std::string(kDiscoveryRoot) + "/" + std::string(e.component) + "/" + node + "/" +
                       std::string(e.object) + "/config",
                   std::move(payload), true});
  }
  return out;
}

}  // namespace zol
