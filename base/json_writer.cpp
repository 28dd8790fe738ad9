/*
 * Builds JSON by appending to the caller's string. JsonObject writes '{' when it is constructed,
 * each member call adds a comma after the first member and then the key, and close() appends '}',
 * so every member must come before close().
 */
#include "base/json_writer.h"

#include <charconv>

namespace zol {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
      out.append("\\u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void appendTenths(std::string& out, int32_t tenths) {
  if (tenths < 0) out.push_back('-');
  // Widened to 64 bits before negation, since -INT32_MIN does not fit in int32_t. For example, -5
  // gives magnitude 5 and the text "-0.5".
  const int64_t magnitude = tenths < 0 ? -static_cast<int64_t>(tenths) : tenths;
  out.append(std::to_string(magnitude / 10));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + magnitude % 10));
}

void JsonObject::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  out_.push_back('"');
  // Key names go in unescaped, unlike member texts.
  out_.append(name);
  out_.append("\":");
}

void JsonObject::member(std::string_view name, int64_t value) {
  key(name);
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, result.ptr);
}

void JsonObject::member(std::string_view name, std::string_view text) {
  key(name);
  appendJsonString(out_, text);
}

void JsonObject::tenthsMember(std::string_view name, double value) {
  key(name);
  char digits[32];
  // Fixed notation with one decimal, rounded by to_chars: 231.44 gives "231.4".
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
  out_.append(digits, result.ptr);
}

void JsonObject::nullMember(std::string_view name) {
  key(name);
  out_.append("null");
}

void JsonObject::optionalMember(std::string_view name, const std::optional<int64_t>& value) {
  if (value) {
    member(name, *value);
  } else {
    nullMember(name);
  }
}

void JsonObject::boolMember(std::string_view name, bool value) {
  rawMember(name, value ? "true" : "false");
}

void JsonObject::rawMember(std::string_view name, std::string_view json) {
  key(name);
  out_.append(json);
}

}  // namespace zol
