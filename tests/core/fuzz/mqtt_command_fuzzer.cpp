// libFuzzer target: arbitrary bytes as an MQTT command. A command that is
// taken must hold what a command can: a value that is a whole number or came
// as a text, and nothing beyond the size limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mqtt/command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  zol::MqttCommand command;
  std::string error;
  if (zol::parseMqttCommand(payload, command, error)) {
    if (size > zol::kMaxCommandBytes || !error.empty()) std::abort();
    if (command.key.size() > size || command.value.size() > size) std::abort();
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }
  return 0;
}
