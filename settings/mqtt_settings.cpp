/*
 * Reads the [MQTT] section into MqttSettings and stops at the first bad value. fail records one
 * line naming the key, turns MQTT off and returns the settings as far as they were read. The four
 * switches are read first, and when Enabled is off no other key is checked.
 */
#include "settings/mqtt_settings.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/ascii_case.h"

namespace zol {
namespace {

constexpr std::string_view kSection = "MQTT";

// A typed value such as "@Variant(...)" also falls back to raw, the value as the file spells it.
std::optional<std::string> text(const IniFile& ini, std::string_view key) {
  const IniValue* value = ini.find(kSection, key);
  if (value == nullptr) return std::nullopt;
  // A list ("a, b") is read back whole, as it was written.
  return value->asString().value_or(value->raw);
}

// "1", "0", "true", "false" (QSettings writes the words), any case.
std::optional<bool> boolean(std::string_view value) {
  if (value == "1" || asciiEqualsIgnoreCase(value, "true")) return true;
  if (value == "0" || asciiEqualsIgnoreCase(value, "false")) return false;
  return std::nullopt;
}

}  // namespace

MqttSettings readMqttSettings(const IniFile& ini, std::string& problem) {
  MqttSettings s;
  problem.clear();
  auto fail = [&](std::string_view key, const std::string& why) {
    problem = "[MQTT] \"" + std::string(key) + "\" " + why + "; MQTT stays off";
    s.enabled = false;
    return s;
  };
  // A missing key keeps the default; only a present value that is not a boolean fails.
  auto readBool = [&](std::string_view key, bool& into) {
    if (const auto value = text(ini, key)) {
      const auto b = boolean(*value);
      if (!b) return false;
      into = *b;
    }
    return true;
  };

  for (const auto& [key, into] : {std::pair<std::string_view, bool*>{"Enabled", &s.enabled},
                                  {"TLS", &s.tls},
                                  {"Discovery", &s.discovery},
                                  {"AllowWrites", &s.allowWrites}}) {
    if (!readBool(key, *into)) return fail(key, "is neither 1 nor 0");
  }
  if (!s.enabled) return s;

  if (const auto host = text(ini, "Host")) {
    if (host->empty()) return fail("Host", "is empty");
    s.host = *host;
  }
  // Set before Port is read, so TLS changes only the default and an explicit port wins.
  if (s.tls) s.port = 8883;
  if (const auto port = text(ini, "Port")) {
    unsigned number = 0;
    // The whole text must parse, so "1883 ", "+1883" and "-1" fail. A number beyond the unsigned
    // range sets ec.
    const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (ec != std::errc() || end != port->data() + port->size() || number < 1 || number > 65535) {
      return fail("Port", "is not a port number from 1 to 65535");
    }
    s.port = static_cast<uint16_t>(number);
  }
  for (const auto& [key, into] :
       {std::pair<std::string_view, unsigned*>{"WriteBurst", &s.writeBurst},
        {"WritesPerMinute", &s.writesPerMinute}}) {
    if (const auto value = text(ini, key)) {
      unsigned number = 0;
      const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), number);
      if (ec != std::errc() || end != value->data() + value->size() || number < 1 ||
          number > 1000) {
        return fail(key, "is not a number from 1 to 1000");
      }
      *into = number;
    }
  }
  s.clientId = text(ini, "ClientId").value_or("");
  s.username = text(ini, "Username").value_or("");
  s.password = text(ini, "Password").value_or("");
  s.topicPrefix = text(ini, "TopicPrefix").value_or("");
  while (!s.topicPrefix.empty() && s.topicPrefix.back() == '/') s.topicPrefix.pop_back();
  if (s.topicPrefix.find_first_of("+#") != std::string::npos) {
    return fail("TopicPrefix", "holds a wildcard (+ or #)");
  }
  if (s.tls) {
#ifdef ZOL_MQTT_WITHOUT_TLS
    return fail("TLS", "cannot be had: this build's MQTT library has no TLS");
#endif
    s.caFile = text(ini, "CAFile").value_or("");
    // The error_code overload reports failure through ec instead of throwing. A missing or
    // unreadable path reads as no regular file.
    std::error_code ec;
    if (s.caFile.empty()) return fail("CAFile", "is needed with TLS");
    if (!std::filesystem::is_regular_file(s.caFile, ec)) {
      return fail("CAFile", "names no file (" + s.caFile + ")");
    }
  }
  return s;
}

}  // namespace zol
