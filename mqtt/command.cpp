/*
 * Turns an MQTT command payload into a key and a value text, or into a message for the result
 * topic. Checks run in a fixed order (size, JSON syntax, object shape, allowed members, presence,
 * then types), and the first to fail sets the error.
 */
#include "mqtt/command.h"

#include "base/json_reader.h"

namespace zol {

bool parseMqttCommand(std::string_view payload, MqttCommand& command, std::string& error) {
  // The client keeps at most one byte past the limit, so an over-long payload still reaches here
  // and is refused as too long.
  if (payload.size() > kMaxCommandBytes) {
    error = "The command is longer than " + std::to_string(kMaxCommandBytes) + " bytes";
    return false;
  }
  JsonValue json;
  std::string why;
  if (!parseJson(payload, json, why)) {
    error = "The command is not JSON (" + why + ")";
    return false;
  }
  if (json.kind != JsonValue::Kind::kObject) {
    error = "The command is not a JSON object like {\"key\": \"brlevel\", \"value\": 4}";
    return false;
  }
  // Stray members are reported before missing ones: {"key":"x","extra":1} names "extra", not the
  // missing "value".
  for (const JsonMember& member : json.members) {
    if (member.key != "key" && member.key != "value") {
      error =
          "The command has a member \"" + member.key + "\"; it takes only \"key\" and \"value\"";
      return false;
    }
  }
  const JsonValue* key = json.find("key");
  const JsonValue* value = json.find("value");
  if (key == nullptr || value == nullptr) {
    // With both members missing, key is null, so the message names "key".
    error = std::string("The command lacks \"") + (key ? "value" : "key") + "\"";
    return false;
  }
  if (key->kind != JsonValue::Kind::kString) {
    error = "\"key\" must be a text";
    return false;
  }
  if (value->kind == JsonValue::Kind::kInteger) {
    // An integer becomes its decimal text: 4 gives "4", -12 gives "-12".
    command.value = std::to_string(value->integer);
  } else if (value->kind == JsonValue::Kind::kString) {
    command.value = value->text;
  } else {
    error =
        "\"value\" must be a whole number or a text, not " + std::string(jsonKindName(value->kind));
    return false;
  }
  command.key = key->text;
  return true;
}

}  // namespace zol
