/*
 * Reads the INI settings file into StoredSettings and writes groups of keys back to it.
 * readSettings reads the text once, parses it into an IniFile, then reads each key through small
 * readers that return the key's default, or no value, and add one prefixed line to the caller's
 * problem list when a value is bad; a missing key falls back silently. Integer keys share one
 * table-driven path (IntegerKey plus a check function), so readers and writers use the same
 * section and key names. Every write goes through updateSettingsFile, which rereads the file, lets
 * a callback edit the IniFile and replaces the file whole only when its text changed.
 */
#include "settings/settings_file.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/ascii_case.h"
#include "base/text_file.h"
#include "settings/ini_file.h"
#include "settings/password.h"

namespace zol {

namespace {

// Both reading and rewriting refuse files above this size, so a huge file is reported as
// unreadable rather than loaded.
constexpr size_t kLargestFile = kLargestSettingsFile;

constexpr const char* kSerialSection = "PC";
constexpr const char* kWebSection = "Web";
constexpr const char* kPasswordHashKey = "PasswordHash";
constexpr const char* kHistorySection = "History";

// One integer setting: where it lives, what a missing or bad value gives, and the range test;
// captureless lambdas convert to the function pointer `check`, which is why the lambdas below
// capture nothing.
struct IntegerKey {
  const char* section;
  const char* key;
  int32_t defaultValue;
  // Empty when the value is good, else why not (", not 0, 1 or 2").
  std::string (*check)(int32_t value);
};

std::string zeroToTwo(int32_t v) {
  return v >= 0 && v <= 2 ? "" : ", not 0, 1 or 2";
}

// Baud only has to be positive; any int32 above 0 passes, so 1 and 2147483647 are both accepted.
const IntegerKey kBaud{kSerialSection, "Baud", 19200,
                       [](int32_t v) { return std::string(v > 0 ? "" : ", not above 0"); }};
const IntegerKey kParity{kSerialSection, "Parity", 2, zeroToTwo};
const IntegerKey kStopBits{kSerialSection, "StopBits", 0, zeroToTwo};
std::string days(int32_t v) {
  return v >= 1 && v <= 3650 ? "" : ", not 1 to 3650";
}
const IntegerKey kRawDays{kHistorySection, "RawDays", 7, days};
const IntegerKey kMinuteDays{kHistorySection, "MinuteDays", 400, days};
// The test looks only at the low byte, so 264 (0x108) passes as 8 and readSettings' uint8_t cast
// then stores 8; 260 fails with "\"Size\" is \"260\" (4 in its low 8 bits), not 5 to 8".
const IntegerKey kSize{kSerialSection, "Size", 8, [](int32_t v) {
                         const int32_t low = v & 0xFF;
                         if (low >= 5 && low <= 8) return std::string();
                         const std::string bits =
                             low == v ? "" : " (" + std::to_string(low) + " in its low 8 bits)";
                         return bits + ", not 5 to 8";
                       }};

// Decimal, an optional sign, 32 bits, spaces around allowed.
std::optional<int32_t> decimalInteger(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // After the spaces and tabs are trimmed, one leading '+' is dropped here because from_chars does
  // not accept it; a second sign after it ("+-3", "++3") is refused, while a lone '-' is left for
  // from_chars.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && (text.front() == '-' || text.front() == '+'))) return std::nullopt;
  int32_t value = 0;
  // from_chars reports overflow beyond int32 as an error, and the end check refuses trailing text:
  // " +12 " gives 12, "12x" and "99999999999" give none.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A value as it may go into one log line: printable and short.
std::string shown(std::string_view raw) {
  // Only the first 40 characters are kept, control characters and DEL become '?', and "..." marks
  // a cut; bytes from 0x80 up pass unchanged.
  constexpr size_t kLongest = 40;
  std::string out;
  for (const char c : raw.substr(0, kLongest)) {
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  if (raw.size() > kLongest) out += "...";
  return out;
}

// Prefixes every line with "Settings file <path>: " and appends it to the caller's vector, which
// it holds by reference and so must outlive it.
class ProblemList {
 public:
  ProblemList(const std::filesystem::path& file, std::vector<std::string>& lines)
      : prefix_("Settings file " + file.string() + ": "), lines_(lines) {}
  void add(const std::string& text) { lines_.push_back(prefix_ + text); }

 private:
  std::string prefix_;
  std::vector<std::string>& lines_;
};

// A missing key gives the default with no problem line; a value that asString cannot turn into
// text is reported like any non-number, e.g. "\"Baud\" is \"abc\", not a decimal integer; using
// 19200".
int32_t readInteger(const IniFile& ini, const IntegerKey& key, ProblemList& problems) {
  const IniValue* value = ini.find(key.section, key.key);
  if (value == nullptr) return key.defaultValue;
  const std::string fallback = "; using " + std::to_string(key.defaultValue);
  const std::string named = "\"" + std::string(key.key) + "\" is \"" + shown(value->raw) + "\"";
  const std::optional<std::string> text = value->asString();
  const std::optional<int32_t> number = text ? decimalInteger(*text) : std::nullopt;
  if (!number) {
    problems.add(named + ", not a decimal integer" + fallback);
    return key.defaultValue;
  }
  // `check` returns the reason text already starting with ", ", so it joins directly after the
  // quoted value.
  const std::string why = key.check(*number);
  if (!why.empty()) {
    problems.add(named + why + fallback);
    return key.defaultValue;
  }
  return *number;
}

// An empty value is accepted and returned as empty, meaning no stored hash; only a non-empty value
// must pass isPasswordHash.
std::string readHash(const IniFile& ini, ProblemList& problems) {
  const IniValue* value = ini.find(kWebSection, kPasswordHashKey);
  if (value == nullptr) return {};
  const std::optional<std::string> text = value->asString();
  if (text && (text->empty() || isPasswordHash(*text))) return *text;
  problems.add(std::string("\"") + kPasswordHashKey +
               "\" is no password hash; the site uses its default password");
  return {};
}

// An optional whole number from `minimum` to `maximum`: none, with a problem
// line, when the value is bad.
std::optional<int32_t> readOptional(const IniFile& ini, const char* section, const char* key,
                                    int32_t minimum, int32_t maximum, const char* fallback,
                                    ProblemList& problems) {
  // A missing key and a bad value both give none; only the bad value adds a line, so the caller
  // cannot tell them apart and keeps its own default either way.
  const IniValue* value = ini.find(section, key);
  if (value == nullptr) return std::nullopt;
  const std::optional<std::string> text = value->asString();
  const std::optional<int32_t> number = text ? decimalInteger(*text) : std::nullopt;
  if (number && *number >= minimum && *number <= maximum) return number;
  problems.add("[" + std::string(section) + "] \"" + key + "\" is \"" + shown(value->raw) +
               "\", not " + std::to_string(minimum) + " to " + std::to_string(maximum) +
               "; using " + fallback);
  return std::nullopt;
}

// Fields are changed only when the file holds a good value, so whatever the caller's
// StoredSettings already had stays otherwise.
void readHttps(const IniFile& ini, StoredSettings& settings, ProblemList& problems) {
  if (const auto port = readOptional(ini, kWebSection, "HttpsPort", 0, 65535,
                                     "the default HTTPS port", problems)) {
    settings.httpsPort = static_cast<uint16_t>(*port);
  }
  if (const auto require =
          readOptional(ini, kWebSection, "RequireHttps", 0, 1, "the default", problems)) {
    settings.requireHttps = *require == 1;
  }
  // Each pair is a key name and the field it fills; a value that asString rejects leaves the field
  // as it was, silently.
  for (auto [key, target] :
       {std::pair{"CertFile", &settings.certFile}, std::pair{"KeyFile", &settings.keyFile}}) {
    if (const IniValue* value = ini.find(kWebSection, key)) {
      if (const std::optional<std::string> text = value->asString()) *target = *text;
    }
  }
  // A KeyFile without CertFile is dropped; a CertFile without KeyFile is left as read.
  if (settings.certFile.empty() && !settings.keyFile.empty()) {
    problems.add(
        "[Web] \"KeyFile\" is set without \"CertFile\"; the generated certificate is used");
    settings.keyFile.clear();
  }
}

void reportUnreadableLines(const IniFile& ini, ProblemList& problems) {
  const std::vector<size_t>& lines = ini.unreadableLines();
  if (lines.empty()) return;
  const std::string first = std::to_string(lines.front());
  if (lines.size() == 1) {
    problems.add("line " + first + " is neither \"[section]\" nor \"key=value\"; it is skipped");
  } else {
    problems.add(std::to_string(lines.size()) +
                 " lines are neither \"[section]\" nor \"key=value\" (the first is line " + first +
                 "); they are skipped");
  }
}

}  // namespace

// Any status other than kOk returns the defaults, but only kFailed adds a problem line, so a file
// that merely is not there gives defaults silently.
StoredSettings readSettings(const std::filesystem::path& file, std::vector<std::string>& problems) {
  ProblemList list(file, problems);
  std::string text;
  std::string error;
  const ReadStatus status = readTextFile(file, kLargestFile, text, error);
  if (status == ReadStatus::kFailed) list.add("cannot be read (" + error + "); using the defaults");
  StoredSettings settings;
  if (status != ReadStatus::kOk) return settings;
  const IniFile ini(std::move(text));
  // Problem lines come in this order: unreadable lines first, then each key in the order read
  // below.
  reportUnreadableLines(ini, list);
  settings.line.baudRate = readInteger(ini, kBaud, list);
  settings.line.parityCode = static_cast<uint8_t>(readInteger(ini, kParity, list));
  settings.line.stopBitsCode = static_cast<uint8_t>(readInteger(ini, kStopBits, list));
  settings.line.dataBits = static_cast<uint8_t>(readInteger(ini, kSize, list));
  settings.passwordHash = readHash(ini, list);
  readHttps(ini, settings, list);
  if (const IniValue* metrics = ini.find("Metrics", "Enabled")) {
    // When asString fails, the raw text is judged instead; "0" or "false" in any case turns
    // metrics off, "1" or "true" keeps the default on, and anything else keeps them on with a
    // problem line.
    const std::string value = metrics->asString().value_or(metrics->raw);
    if (value == "0" || asciiEqualsIgnoreCase(value, "false")) {
      settings.metrics = false;
    } else if (value != "1" && !asciiEqualsIgnoreCase(value, "true")) {
      list.add("[Metrics] \"Enabled\" is \"" + shown(value) +
               "\", neither 1 nor 0; metrics are served");
    }
  }
  // readMqttSettings reports at most one problem through this string, added to the list only when
  // non-empty.
  std::string mqttProblem;
  settings.mqtt = readMqttSettings(ini, mqttProblem);
  if (!mqttProblem.empty()) list.add(mqttProblem);
  settings.historyRawDays = readInteger(ini, kRawDays, list);
  settings.historyMinuteDays = readInteger(ini, kMinuteDays, list);
  return settings;
}

bool updateSettingsFile(const std::filesystem::path& file,
                        const std::function<void(IniFile&)>& change, std::string& error) {
  std::string text;
  std::string readError;
  const ReadStatus status = readTextFile(file, kLargestFile, text, readError);
  // A missing file still gets this far, so a change can create it; only a read failure skips
  // straight to the error.
  if (status != ReadStatus::kFailed) {
    IniFile ini(text);
    change(ini);
    // Nothing changed, or nothing to write where there was no file.
    if (ini.text() == text && (status == ReadStatus::kOk || text.empty())) return true;
    // A broker's password must be stored readable: nobody else may read it.
    const IniValue* brokerPassword = ini.find("MQTT", "Password");
    // The flag is set only when [MQTT] Password has a non-empty raw value after the change.
    const bool holdsCredential = brokerPassword != nullptr && !brokerPassword->raw.empty();
    if (replaceFileAtomically(file, ini.text(), holdsCredential)) return true;
  }
  // A failed read and a failed replace give the same message; the detail in readError is not
  // passed on.
  error = "Unable to write to " + file.string();
  return false;
}

bool writeSerialParameters(const std::filesystem::path& file, const LineParameters& line,
                           std::string& error) {
  // All four keys are rewritten as decimal text under the same names readSettings reads, so a
  // value written here reads back unchanged.
  return updateSettingsFile(
      file,
      [&line](IniFile& ini) {
        ini.setString(kSerialSection, kBaud.key, std::to_string(line.baudRate));
        ini.setString(kSerialSection, kParity.key, std::to_string(line.parityCode));
        ini.setString(kSerialSection, kStopBits.key, std::to_string(line.stopBitsCode));
        ini.setString(kSerialSection, kSize.key, std::to_string(line.dataBits));
      },
      error);
}

bool writePasswordHash(const std::filesystem::path& file, const std::string& hash,
                       std::string& error) {
  // An empty `hash` is stored as an empty value, which readHash takes as no stored password.
  return updateSettingsFile(
      file, [&hash](IniFile& ini) { ini.setString(kWebSection, kPasswordHashKey, hash); }, error);
}

}  // namespace zol
