#include "web/setdata_endpoint.h"

#include <optional>
#include <string>

namespace zol {
namespace {

Reply errorReply(unsigned status, std::string message) {
  return textReply(status, kLatin1Text, std::move(message));
}

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

std::span<const SettingRow> settingRows() {
  return kWritableSettings;
}

bool parseInteger(std::string_view text, int32_t& value) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
  int64_t magnitude = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > int64_t{1} << 31) return false;
  }
  const int64_t result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX) return false;
  value = static_cast<int32_t>(result);
  return true;
}

namespace {

// Converts `value` for `row`: the setting's new value, or the refusal.
std::optional<Reply> convert(const SettingField& row, std::string_view value,
                             SettingValue& converted) {
  if (row.conversion == Conversion::kWord) {
    converted = chooseWord(row, value);
    return std::nullopt;
  }
  int32_t number = 0;
  if (!parseInteger(value, number)) {
    return errorReply(400, quoted(value) + " is not a valid integer value");
  }
  const Range range = row.range;
  if (number < range.min || number > range.max) {
    return errorReply(400, quoted(value) + " is out of range for " + std::string(row.key) + " (" +
                               std::to_string(range.min) + ".." + std::to_string(range.max) +
                               "); nothing was changed");
  }
  converted = convertNumber(row, number);
  return std::nullopt;
}

Reply submit(const SettingField& row, SettingValue value, int set, DeviceState& state) {
  const SettingSubmit submitted = state.submitSettingWrite(row, value, set);
  switch (submitted.result) {
    case SubmitResult::kQueued:
      break;
    case SubmitResult::kQueueFull:
      return errorReply(
          503,
          "Too many settings changes are waiting for the device; nothing was changed, try again");
    case SubmitResult::kNotLive:
      return errorReply(503, kNotAnsweringMessage);
  }
  Reply reply;
  reply.extraHeaders.emplace_back(kWriteIdHeader, std::to_string(submitted.id));
  return reply;
}

}  // namespace

Reply setDataEndpoint(std::string_view parameters, DeviceState& state) {
  const size_t colon = parameters.find(':');
  const std::string_view key =
      colon == std::string_view::npos ? std::string_view{} : parameters.substr(0, colon);
  const std::string_view value =
      colon == std::string_view::npos ? parameters : parameters.substr(colon + 1);

  const SettingField* row = findWritableSetting(key);
  if (row == nullptr) {
    return errorReply(400, "No setting is named " + quoted(key) + "; nothing was changed");
  }
  SettingValue converted;
  if (auto refused = convert(*row, value, converted)) return std::move(*refused);
  // The register follows the display set of the record the write changes.
  return submit(*row, converted, kNoSet, state);
}

Reply setDisplayEndpoint(std::string_view set, std::string_view key, std::string_view value,
                         DeviceState& state) {
  if (set != "0" && set != "1" && set != "2") {
    return errorReply(400, "The display set must be 0, 1 or 2; nothing was changed");
  }
  const SettingField* row = findWritableSetting(key);
  if (row == nullptr || !row->perSet) {
    return errorReply(400, quoted(key) + " is not a setting of a display set; nothing was changed");
  }
  SettingValue converted;
  if (auto refused = convert(*row, value, converted)) return std::move(*refused);
  return submit(*row, converted, set.front() - '0', state);
}

}  // namespace zol
