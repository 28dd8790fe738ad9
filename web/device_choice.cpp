/*
 * Turns the query's "id" parameter into a DeviceChoice. Without an "id", the device stays 0,
 * meaning the default one. Otherwise the value must be a whole decimal number within the slave-id
 * range and must name a device the state reports on the line; if not, the choice carries a 400 or
 * 404 reply instead.
 */
#include "web/device_choice.h"

#include <charconv>
#include <string>

#include "web/console_endpoints.h"

namespace zol {

namespace {

// The query names a parameter "id" (with any value, an empty one included).
bool namesId(std::string_view query) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // A pair with no '=' compares as a whole, so a bare "id" counts too.
    if (pair.substr(0, pair.find('=')) == "id") return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

}  // namespace

DeviceChoice chooseDevice(std::string_view query, const DeviceState& state) {
  DeviceChoice choice;
  // Presence is tested apart from formValue, so "id=" with an empty value fails the parse below as
  // a 400 instead of meaning the default device.
  if (!namesId(query)) return choice;
  const std::string text = formValue(query, "id");
  int id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The end check refuses trailing text such as "5x". A number too large for int fails in
  // from_chars itself.
  if (error != std::errc{} || end != text.data() + text.size() || id < kFirstSlaveId ||
      id > kLastSlaveId) {
    choice.refusal = textReply(400, kLatin1Text, "The device id must be a number from 1 to 247");
    return choice;
  }
  if (!state.onLine(static_cast<uint8_t>(id))) {
    choice.refusal =
        textReply(404, kLatin1Text, "No device with id " + text + " is polled on the line");
    return choice;
  }
  choice.device = static_cast<uint8_t>(id);
  return choice;
}

}  // namespace zol
