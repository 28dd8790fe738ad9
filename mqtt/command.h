// A settings write that arrives over MQTT: {"key": "brlevel", "value": 4}.
// The value is an integer or a text (a choice's word), as "/setdata.cgi"
// takes it after the colon. Anything else is refused with a message that
// goes back on the result topic.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zol {

inline constexpr size_t kMaxCommandBytes = 4096;

struct MqttCommand {
  std::string key;
  std::string value;  // the value's text: "4", "-12", "Celsius"
};

bool parseMqttCommand(std::string_view payload, MqttCommand& command, std::string& error);

}  // namespace zol
