/*
 * Parses strict JSON by recursive descent. parseJson checks the size, drops a byte order mark and
 * hands the text to a Reader, which moves one position, pos_, through the text and fills the
 * JsonValue tree as it goes. Each step returns false at the first fault. fail keeps only the first
 * message, with a line and column counted up to pos_. Depth grows by one for each nested object or
 * list and is checked as each one opens. On failure the partly built value is reset to empty.
 */
#include "base/json_reader.h"

#include <unordered_set>

namespace zol {

// Linear search in member order. Keys of a parsed object are unique, since parseObject refuses a
// repeated one.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

const char* jsonKindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return "true or false";
    case JsonValue::Kind::kInteger:
      return "a number";
    case JsonValue::Kind::kString:
      return "a text";
    case JsonValue::Kind::kArray:
      return "a list";
    case JsonValue::Kind::kObject:
      return "an object";
  }
  // Reached only for a value outside the listed kinds.
  return "a value";
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool document(JsonValue& value) {
    skipSpace();
    // The top level is depth 1. With kMaxJsonDepth 16, sixteen nested containers are accepted and
    // a seventeenth is refused.
    if (!parseValue(value, 1)) return false;
    skipSpace();
    if (pos_ != text_.size()) return fail("more text after the end of the JSON value");
    return true;
  }

  std::string error() const { return error_; }

 private:
  bool fail(const std::string& what) {
    if (!error_.empty()) return false;
    size_t line = 1, column = 1;
    for (size_t k = 0; k < pos_ && k < text_.size(); ++k) {
      if (text_[k] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
    return false;
  }

  bool atEnd() const { return pos_ >= text_.size(); }
  // Returning '\0' at the end lets callers compare peek() with a character without testing atEnd
  // first.
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal and
    // fails without reading past the text.
    if (text_.substr(pos_, word.size()) != word) return fail("not JSON: unexpected character");
    pos_ += word.size();
    return true;
  }

  bool parseValue(JsonValue& value, int depth) {
    if (atEnd()) return fail("the JSON value ends too early");
    switch (peek()) {
      case '{':
        return parseObject(value, depth);
      case '[':
        return parseArray(value, depth);
      case '"':
        value.kind = JsonValue::Kind::kString;
        return parseString(value.text);
      // The first letter picks the kind, and literal checks the whole word, so "trux" fails.
      case 't':
        value.kind = JsonValue::Kind::kBool;
        value.boolean = true;
        return literal("true");
      case 'f':
        value.kind = JsonValue::Kind::kBool;
        return literal("false");
      case 'n':
        value.kind = JsonValue::Kind::kNull;
        return literal("null");
      default:
        // A number starts only with '-' or a digit. '+' and a leading '.' fall through to
        // "unexpected character".
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parseInteger(value);
        return fail("not JSON: unexpected character");
    }
  }

  // Called with pos_ on the opening bracket. It checks the depth before stepping past the bracket
  // and any white space.
  bool enter(int depth) {
    if (depth > kMaxJsonDepth) {
      return fail("nested more than " + std::to_string(kMaxJsonDepth) + " levels deep");
    }
    ++pos_;
    skipSpace();
    return true;
  }

  bool parseObject(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::kObject;
    if (!enter(depth)) return false;
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    std::unordered_set<std::string> keys;
    for (;;) {
      if (peek() != '"') return fail("expected a key in double quotes");
      std::string key;
      if (!parseString(key)) return false;
      if (!keys.insert(key).second) return fail("the key \"" + key + "\" stands twice");
      skipSpace();
      if (peek() != ':') return fail("expected ':' after a key");
      ++pos_;
      skipSpace();
      JsonValue member;
      if (!parseValue(member, depth + 1)) return false;
      value.members.push_back(JsonMember{std::move(key), std::move(member)});
      skipSpace();
      if (peek() == ',') {
        ++pos_;
        skipSpace();
      } else if (peek() == '}') {
        ++pos_;
        return true;
      } else {
        return fail("expected ',' or '}' in an object");
      }
    }
  }

  bool parseArray(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::kArray;
    if (!enter(depth)) return false;
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      JsonValue item;
      if (!parseValue(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      skipSpace();
      if (peek() == ',') {
        ++pos_;
        skipSpace();
      } else if (peek() == ']') {
        ++pos_;
        return true;
      } else {
        return fail("expected ',' or ']' in a list");
      }
    }
  }

  bool parseInteger(JsonValue& value) {
    value.kind = JsonValue::Kind::kInteger;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (atEnd() || peek() < '0' || peek() > '9') return fail("expected digits after '-'");
    // A lone "0" and "-0" (which yields 0) pass, but "012" is refused.
    if (peek() == '0' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' &&
        text_[pos_ + 1] <= '9') {
      return fail("a number must not start with 0");
    }
    // Accumulated as a negative number, whose range is the wider one.
    int64_t result = 0;
    while (!atEnd() && peek() >= '0' && peek() <= '9') {
      const int digit = peek() - '0';
      // result*10 - digit stays at or above INT64_MIN only when result is at least (INT64_MIN +
      // digit) / 10. Division truncates toward zero, which rounds this negative bound up and keeps
      // the test exact. For example, in -9223372036854775808 the last digit 8 reaches exactly
      // INT64_MIN and passes.
      if (result < (INT64_MIN + digit) / 10) return fail("the number is too large");
      result = result * 10 - digit;
      ++pos_;
    }
    // This gives "1.5" or "1e3" its own message, instead of a later failure on the '.' or 'e'.
    if (peek() == '.' || peek() == 'e' || peek() == 'E') {
      return fail("only whole numbers are allowed (no fraction or exponent)");
    }
    if (!negative) {
      // INT64_MIN has no positive counterpart, so 9223372036854775808 is refused here.
      if (result == INT64_MIN) return fail("the number is too large");
      result = -result;
    }
    value.integer = result;
    return true;
  }

  // Encodes in 1 to 4 bytes chosen by range. For example, U+00E9 becomes C3 A9.
  static void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // Fails without moving when fewer than four characters remain. On a bad digit it steps back, so
  // the error column points at that digit.
  bool hex4(uint32_t& code) {
    if (pos_ + 4 > text_.size()) return fail("a \\u escape needs four hex digits");
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        --pos_;
        return fail("a \\u escape needs four hex digits");
      }
    }
    return true;
  }

  bool escape(std::string& out) {
    ++pos_;  // the backslash
    if (atEnd()) return fail("the text ends inside an escape");
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u': {
        uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return fail("a lone low surrogate in a \\u escape");
        if (code >= 0xD800 && code <= 0xDBFF) {
          uint32_t low = 0;
          if (text_.substr(pos_, 2) != "\\u") return fail("a high surrogate without its pair");
          pos_ += 2;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without its pair");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, code);
        return true;
      }
      default:
        // Steps back so the error column points at the letter after the backslash.
        --pos_;
        return fail("an unknown escape in a text");
    }
  }

  // One UTF-8 sequence at pos_, checked for overlong forms and surrogates.
  bool utf8(std::string& out) {
    const auto byte = [this](size_t k) { return static_cast<unsigned char>(text_[k]); };
    const unsigned char lead = byte(pos_);
    size_t length = 0;
    uint32_t code = 0, minimum = 0;
    // Lead bytes C0 and C1, continuation bytes and bytes above F4 are refused here. Overlong E0
    // and F0 sequences are caught by `minimum` below.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      return fail("the file is not UTF-8");
    }
    if (pos_ + length > text_.size()) return fail("the file is not UTF-8");
    for (size_t k = 1; k < length; ++k) {
      if ((byte(pos_ + k) & 0xC0) != 0x80) return fail("the file is not UTF-8");
      code = (code << 6) | (byte(pos_ + k) & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, below 0x800, and ED A0 80 decodes to 0xD800, a
    // surrogate. Both fail.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return fail("the file is not UTF-8");
    }
    out.append(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  bool parseString(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (atEnd()) return fail("a text has no closing quote");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return fail("a control character inside a text");
      } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
      } else if (!utf8(out)) {
        return false;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

bool parseJson(std::string_view text, JsonValue& value, std::string& error) {
  if (text.size() > kMaxJsonBytes) {
    error = "the file is larger than " + std::to_string(kMaxJsonBytes / 1024) + " KiB";
    return false;
  }
  // Some editors put a byte order mark before UTF-8 text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  value = JsonValue{};
  Reader reader(text);
  if (reader.document(value)) return true;
  error = reader.error();
  // Reset again, so a caller never sees a partly built tree.
  value = JsonValue{};
  return false;
}

}  // namespace zol
