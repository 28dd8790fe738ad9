// The command lines of both faces, parsed without Qt so that the window and
// zol-server take their options, and print their help, the same way.
// "--name value", "--name=value" and the single-dash "-name" all work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zol {

enum class Face { kWindow, kServer };

struct CommandLineOptions {
  uint16_t httpPort = 80;             // --http-port N
  std::optional<uint16_t> httpsPort;  // --https-port N; 0 turns HTTPS off
  bool requireHttps = false;          // --require-https: the default of [Web] RequireHttps is 1
  bool showCertificate = false;       // --show-certificate (server)
  std::vector<std::string> ports;     // --port NAME, repeatable; probed first, in order
  std::string settingsFile;           // --settings FILE; empty: the program's path + ".INI"
  uint8_t id = 0;                     // the first --id N (server); 0: any id
  std::vector<uint8_t> ids;           // every --id N, in order: the devices of --export, --import
  bool autoStart = false;             // --auto-start (window)
  bool noBrowser = false;             // --no-browser
  std::string historyFile;           // --history FILE; empty: the settings file + ".history.sqlite"
  bool noHistory = false;            // --no-history
  bool setPassword = false;          // --set-password
  bool helpRequested = false;        // --help
  std::string exportFile;            // --export FILE (server): save the device's settings, exit
  std::string importFile;            // --import FILE (server): restore them, exit
  bool dryRun = false;               // --dry-run (server): with --import, only show the differences
  bool includeLineKeys = false;      // --include-line-keys (server): with --import, write them too
  bool wholeLine = false;            // --whole-line (server): with --export, every device found
  bool scan = false;                 // --scan (server): list the devices on the line, exit
  std::optional<int> scanTimeoutMs;  // --scan-timeout MS (server): 20..1000, with a scan
  int rescanMinutes = 5;  // --rescan-minutes N (server): 0..1440; 0: the line is not swept
};

// `arguments` without the program name. False and `error` on an unknown
// option, a missing value, an HTTP port outside 1..65535 (HTTPS: 0..65535), an id outside 1..247
// or given twice, --export with --import, --dry-run or --include-line-keys without --import,
// --whole-line without --export or with --id, --scan with --export or --import, or
// --scan-timeout outside 20..1000 or without --scan or --whole-line.
bool parseCommandLine(Face face, const std::vector<std::string>& arguments,
                      CommandLineOptions& options, std::string& error);

std::string commandLineHelp(Face face, const std::string& programName);

// The history database the options ask for; empty with --no-history.
std::filesystem::path historyFileOf(const CommandLineOptions& options,
                                    const std::filesystem::path& settingsFile);

}  // namespace zol
