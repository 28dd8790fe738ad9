/*
 * Parses an MQTT command payload into an MqttCommand. The payload must be one flat JSON object
 * holding exactly a "key" text and a "value" that is a text or a whole number. An internal Reader
 * walks the payload with a single cursor and skips whitespace before each token. parseMqttCommand
 * drives it member by member, stops at the first fault and leaves a message in error. Texts are
 * unescaped into UTF-8, surrogate pairs included. Integers are kept as their digit text rather
 * than converted, and command is written only when every check has passed.
 */
#include "core/mqtt_command.h"

#include <optional>

namespace zol {
namespace {

// A strict reader for the one flat object a command is: no nesting, no
// fractions or exponents, no duplicate members.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips only the four JSON whitespace characters; each token reader calls it first, so
  // whitespace is allowed between any two tokens.
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  // On failure the cursor stays past the skipped whitespace, resting on the character that did not
  // match.
  bool take(char c) {
    skipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool atEnd() {
    skipSpace();
    return at_ == text_.size();
  }
  // At the end of input it returns '\0', which never equals '"', so a missing value reads as "not
  // a text".
  char peek() {
    skipSpace();
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      // JSON forbids unescaped control characters inside a text, so a raw tab or newline refuses
      // the whole text.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last byte leaves the text unterminated.
      if (at_ >= text_.size()) return std::nullopt;
      switch (const char e = text_[at_++]) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!unicodeEscape(out)) return std::nullopt;
          break;
        default:
          return std::nullopt;
      }
    }
    // The input ran out before the closing quote.
    return std::nullopt;
  }

  // An integer as JSON writes it: an optional minus, digits without a
  // leading zero; a fraction or an exponent is refused.
  std::optional<std::string> integer() {
    // The digits are returned as written, so no numeric range applies here: "-0" passes, while "-"
    // alone fails because no digit follows it.
    skipSpace();
    const size_t begin = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    // text_[digits] is read only when at least one digit was found. "01" is refused because its
    // run is two long and starts with 0, while "0" alone passes.
    if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) return std::nullopt;
    // A trailing fraction or exponent refuses the number instead of cutting it off, so "4.5" is
    // never read as 4.
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
      return std::nullopt;
    }
    return std::string(text_.substr(begin, at_ - begin));
  }

 private:
  // Reads exactly four hex digits of either case, most significant first, so "00e9" gives 0xE9.
  // With fewer than four characters left it fails before moving the cursor.
  std::optional<unsigned> hex4() {
    // at_ never passes text_.size(), so this subtraction cannot wrap.
    if (text_.size() - at_ < 4) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      value <<= 4;
      if (h >= '0' && h <= '9') {
        value |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        value |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        value |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  bool unicodeEscape(std::string& out) {
    std::optional<unsigned> unit = hex4();
    if (!unit) return false;
    unsigned code = *unit;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low half alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (text_.substr(at_, 2) != "\\u") return false;
      at_ += 2;
      const std::optional<unsigned> low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  // A view only, so the payload must outlive the Reader.
  std::string_view text_;
  // Index of the next unread character.
  size_t at_ = 0;
};

}  // namespace

// The size check comes before any parsing, which bounds the work done on a long payload. On
// failure, error is set and command is left untouched.
bool parseMqttCommand(std::string_view payload, MqttCommand& command, std::string& error) {
  if (payload.size() > kMaxCommandBytes) {
    error = "The command is longer than " + std::to_string(kMaxCommandBytes) + " bytes";
    return false;
  }
  // This one message serves every syntax fault.
  const std::string notJson =
      "The command is not a JSON object like {\"key\": \"brlevel\", \"value\": 4}";
  Reader in(payload);
  if (!in.take('{')) {
    error = notJson;
    return false;
  }
  std::optional<std::string> key;
  std::optional<std::string> value;
  // For "{}" the loop is skipped, and the command is then refused as lacking "key".
  if (!in.take('}')) {
    do {
      const std::optional<std::string> name = in.string();
      if (!name || !in.take(':')) {
        error = notJson;
        return false;
      }
      // into points at the slot this member fills; an unknown member name refuses the command
      // rather than being ignored.
      std::optional<std::string>* into = *name == "key"     ? &key
                                         : *name == "value" ? &value
                                                            : nullptr;
      if (into == nullptr) {
        error = "The command has a member \"" + *name + "\"; it takes only \"key\" and \"value\"";
        return false;
      }
      // A slot that is already filled means the member appears twice, so {"key":"a","key":"b"} is
      // refused at the second "key".
      if (into->has_value()) {
        error = "The command names \"" + *name + "\" twice";
        return false;
      }
      // The first character picks the reader. Only "value" may take the integer path, so {"key":
      // 5} leaves the slot empty and gets the "must be a text" message; {"value": 4.5} fails
      // inside integer().
      const bool text = in.peek() == '"';
      *into = text ? in.string() : into == &value ? in.integer() : std::nullopt;
      if (!*into) {
        // A text that breaks off or holds a bad escape is no JSON at all.
        error = text           ? notJson
                : into == &key ? "\"key\" must be a text"
                               : "\"value\" must be a whole number or a text";
        return false;
      }
    } while (in.take(','));
    if (!in.take('}')) {
      error = notJson;
      return false;
    }
  }
  // Refuses anything after the object, such as a second object.
  if (!in.atEnd()) {
    error = notJson;
    return false;
  }
  // When both members are missing, the message names "key".
  if (!key || !value) {
    error = std::string("The command lacks \"") + (key ? "value" : "key") + "\"";
    return false;
  }
  // The parsed texts are moved in only after every check has passed.
  command.key = std::move(*key);
  command.value = std::move(*value);
  return true;
}

}  // namespace zol
