/*
 * Turns one setting change from the site into a SettingWrite using the shared parser and queues it
 * on DeviceState as a site write. The queue's result is then mapped to a reply.
 */
#include "web/setdata_endpoint.h"

#include <string>

namespace zol {
namespace {

Reply errorReply(unsigned status, std::string message) {
  return textReply(status, kLatin1Text, std::move(message));
}

Reply submit(std::string_view key, std::string_view value, int set, DeviceState& state,
             uint8_t device) {
  SettingWrite write;
  std::string error;
  if (!parseSettingWrite(key, value, set, write, error)) return errorReply(400, std::move(error));
  const SubmittedWrite submitted = state.submitWrite(write, WriteSource::kSite, true, device);
  // A queued write returns the default-constructed Reply unchanged.
  Reply reply;
  switch (submitted.result) {
    case SubmitResult::kQueued:
      break;
    case SubmitResult::kQueueFull:
      reply = errorReply(503, kQueueFullMessage);
      break;
    case SubmitResult::kNotLive:
      reply = errorReply(503, kNotAnsweringMessage);
      break;
  }
  // Added on refusals too, so every submitted write can be traced.
  reply.extraHeaders.emplace_back(kWriteIdHeader, std::to_string(submitted.id));
  return reply;
}

}  // namespace

std::span<const SettingRow> settingRows() {
  return kWritableSettings;
}

Reply setDataEndpoint(std::string_view parameters, DeviceState& state, uint8_t device) {
  // Splits at the first colon only, so "a:b:c" gives key "a" and value "b:c". With no colon, the
  // key is empty and the whole text becomes the value.
  const size_t colon = parameters.find(':');
  const std::string_view key =
      colon == std::string_view::npos ? std::string_view{} : parameters.substr(0, colon);
  const std::string_view value =
      colon == std::string_view::npos ? parameters : parameters.substr(colon + 1);
  // The register follows the display set of the record the write changes.
  return submit(key, value, kNoDisplaySet, state, device);
}

Reply setDisplayEndpoint(std::string_view set, std::string_view key, std::string_view value,
                         DeviceState& state, uint8_t device) {
  // Only an exact one-character string can pass, so front() is valid: "2" gives 2.
  if (set != "0" && set != "1" && set != "2") {
    return errorReply(400, "The display set must be 0, 1 or 2; nothing was changed");
  }
  return submit(key, value, set.front() - '0', state, device);
}

}  // namespace zol
