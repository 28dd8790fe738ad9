// The settings file: an INI file, by default the program's path + ".INI",
// in the format QSettings(IniFormat) reads and writes. Section "PC" holds the
// serial parameters, section "Web" the salted hash of the site password,
// and the site's HTTPS ("HttpsPort", "CertFile", "KeyFile", "RequireHttps"),
// "Metrics" whether metrics are served, "MQTT" the broker to publish to,
// "History" how many days the readings are kept (every reading: "RawDays",
// one row a minute: "MinuteDays"); other sections are kept as they are. Every key has a default: a
// missing file or key gives it silently, a bad value gives it with a problem line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/transport.h"
#include "settings/mqtt_settings.h"

namespace zol {

struct StoredSettings {
  // "Baud", "Parity", "StopBits" and "Size"; "Size" keeps the low 8 bits of
  // what is read ("Size" 264 gives 8).
  LineParameters line;
  // Empty when none is stored: the site then uses its built-in default.
  std::string passwordHash;
  // [Web]: none when the file does not say (or says something bad), so that
  // the command line's or the face's default holds.
  std::optional<uint16_t> httpsPort;  // "HttpsPort", 0 to 65535; 0: no HTTPS
  std::optional<bool> requireHttps;   // "RequireHttps", 0 or 1
  // "CertFile" and "KeyFile": PEM files of the user's own; empty: the
  // generated pair. As written: a relative path is the caller's to place.
  std::string certFile;
  std::string keyFile;
  bool metrics = true;          // [Metrics] Enabled: "/metrics" is served
  MqttSettings mqtt;            // [MQTT]
  int historyRawDays = 7;       // 1 to 3650
  int historyMinuteDays = 400;  // 1 to 3650
};

// Never fails: each bad value, and a file that cannot be read or holds
// lines that are no settings, adds one line to `problems` naming the file.
StoredSettings readSettings(const std::filesystem::path& file, std::vector<std::string>& problems);

// Each changes only its own keys, and writes nothing when they already hold
// those values. False with `error` "Unable to write to <file>" on failure,
// the file then as it was.
bool writeSerialParameters(const std::filesystem::path& file, const LineParameters& line,
                           std::string& error);
bool writePasswordHash(const std::filesystem::path& file, const std::string& hash,
                       std::string& error);

class IniFile;

// A settings file is a few hundred bytes; anything far larger is not one.
inline constexpr size_t kLargestSettingsFile = 1024 * 1024;

// Reads the file, lets `change` edit it and, if that changed anything,
// replaces the file whole (text_file.h). A file that exists but cannot be
// read is never replaced. False with `error` "Unable to write to <file>".
bool updateSettingsFile(const std::filesystem::path& file,
                        const std::function<void(IniFile&)>& change, std::string& error);

// The running program's path + ".INI"; on Windows its path with the
// extension replaced (zol-server.exe: zol-server.INI beside it).
std::filesystem::path defaultSettingsPath();
// That place in words, for the help.
const char* defaultSettingsPlace();

}  // namespace zol
