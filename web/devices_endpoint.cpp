// "/devices.cgi": the devices polled on the line, the default device first,
// each with its names and its status as "/status.cgi?id=N" gives it.
// "/device_name.cgi?id=N": a POST of "name" and "location" names a device.
#include <string>
#include <utility>

#include "base/json_writer.h"
#include "web/console_endpoints.h"
#include "web/data_endpoints.h"
#include "web/device_choice.h"
#include "web/routes.h"

namespace zol {

// The top-level port and defaultId come from the line's status. Each device object is written into
// a separate string, which is then inserted as raw JSON.
std::string devicesReply(const DeviceState& state, const DeviceNameBook* names) {
  const std::vector<uint8_t> ids = state.lineDevices();
  std::string out;
  // This is only a size estimate, about 640 bytes per device.
  out.reserve(128 + ids.size() * 640);
  JsonObject json(out);
  const DeviceStatus line = state.status();
  json.member("port", line.portName);
  json.member("defaultId", line.slaveId);
  std::string list = "[";
  for (const uint8_t id : ids) {
    const std::optional<DeviceStatus> status = state.statusOf(id);
    const std::optional<DATA_ZOL> record = state.recordOf(id);
    if (!status || !record) continue;  // left the line since the list was taken
    // A size above 1 means a device object already follows the '[', so a comma is needed.
    if (list.size() > 1) list.push_back(',');
    JsonObject device(list);
    device.member("id", id);
    device.boolMember("default", id == line.slaveId);
    // With no names book, every device gets an empty name and location.
    const DeviceNames named =
        names != nullptr ? names->get(DeviceKey{line.portName, id}) : DeviceNames{};
    device.member("name", named.name);
    device.member("location", named.location);
    device.member("model", record->model);
    device.member("firmware", record->firmware);
    // The same document "/status.cgi?id=N" gives, nested as raw JSON.
    device.rawMember("status", statusReply(*status));
    device.close();
  }
  list.push_back(']');
  json.rawMember("devices", list);
  json.close();
  return out;
}

Reply devicesEndpoint(const RouteCall& call) {
  Reply reply =
      textReply(200, kLatin1Html, devicesReply(call.context.state, call.context.deviceNames));
  reply.extraHeaders.emplace_back("Cache-Control", "no-store");
  return reply;
}

Reply deviceNameEndpoint(const RouteCall& call) {
  DeviceChoice choice = chooseDevice(queryOf(call.request.target), call.context.state);
  if (choice.refusal) return std::move(*choice.refusal);
  const DeviceStatus line = call.context.state.status();
  // A choice of 0 means the default device. A line slaveId of 0 means no device was found, which
  // is refused below.
  const uint8_t id = choice.device == 0 ? line.slaveId : choice.device;
  if (id == 0) return textReply(503, kLatin1Text, "No device is connected; nothing was changed");
  const DeviceNames names{formValue(call.parameters, "name"),
                          formValue(call.parameters, "location")};
  std::string error;
  if (!call.context.deviceNames->set(DeviceKey{line.portName, id}, names, error)) {
    // An error beginning "Unable to write" is taken as the server's failure (500); any other is a
    // fault of the request (400).
    const unsigned status = error.starts_with("Unable to write") ? 500 : 400;
    return textReply(status, kLatin1Text, error + "; nothing was changed");
  }
  // Success is an empty 200 reply.
  return textReply(200, kLatin1Html, "");
}

}  // namespace zol
