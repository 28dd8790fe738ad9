// Small helpers that build the one-line JSON replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zol {

// Appends `text` as a JSON string: quoted, with '"', '\\' and control
// characters escaped (\" \\ \u00XX), and '<', '>' and '&' as \u003c, \u003e
// and \u0026: the same string to a JSON reader, but no markup to a browser
// that takes a reply typed text/html for a page. Bytes from 0x80 up pass
// unchanged: the replies are ISO-8859-1, where each such byte is one character.
void appendJsonString(std::string& out, std::string_view text);

// Tenths as an exact decimal number: 215 is "21.5", -5 is "-0.5".
void appendTenths(std::string& out, int32_t tenths);

// Writes one JSON object into `out`, members in call order, no spaces.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_.push_back('{'); }
  void member(std::string_view key, int64_t value);
  void member(std::string_view key, std::string_view text);
  void nullMember(std::string_view key);
  // The number, or null when there is none.
  void optionalMember(std::string_view key, const std::optional<int64_t>& value);
  // A number with one decimal ("231.4").
  void tenthsMember(std::string_view key, double value);
  void boolMember(std::string_view key, bool value);
  // `json` is put in as it stands: it must be a whole JSON value.
  void rawMember(std::string_view key, std::string_view json);
  void close() { out_.push_back('}'); }

 private:
  void key(std::string_view key);
  std::string& out_;
  bool first_ = true;
};

}  // namespace zol
