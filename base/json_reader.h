// A small strict JSON reader for files people bring in by hand: at most
// 64 KiB, nesting at most kMaxJsonDepth deep, integers only (no fraction, no
// exponent, within 64 bits), UTF-8 only, and no key twice in one object.
// Anything else is refused with a message that says where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zol {

inline constexpr size_t kMaxJsonBytes = 64 * 1024;
inline constexpr int kMaxJsonDepth = 16;

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBool, kInteger, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;                 // kString, UTF-8
  std::vector<JsonValue> items;     // kArray
  std::vector<JsonMember> members;  // kObject, in file order

  // The member named `key`, or null.
  const JsonValue* find(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// "an object", "a number", ...: for messages.
const char* jsonKindName(JsonValue::Kind kind);

// False and `error` ("line 3, column 14: ...") when `text` is not one strict
// JSON value, optionally surrounded by white space.
bool parseJson(std::string_view text, JsonValue& value, std::string& error);

}  // namespace zol
