#include "web/setdata_endpoint.h"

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
  if (row->conversion == Conversion::kWord) {
    converted = chooseWord(*row, value);
  } else {
    int32_t number = 0;
    if (!parseInteger(value, number)) {
      return errorReply(400, quoted(value) + " is not a valid integer value");
    }
    const Range range = row->range;
    if (number < range.min || number > range.max) {
      return errorReply(400, quoted(value) + " is out of range for " + std::string(row->key) +
                                 " (" + std::to_string(range.min) + ".." +
                                 std::to_string(range.max) + "); nothing was changed");
    }
    converted = convertNumber(*row, number);
  }

  // The register follows the display set of the record the write changes.
  const SubmitResult result = state.submitWrite(*row, converted);
  if (result == SubmitResult::kQueueFull) {
    return errorReply(
        503,
        "Too many settings changes are waiting for the device; nothing was changed, try again");
  }
  return Reply{};
}

}  // namespace zol
