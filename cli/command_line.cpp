/*
 * Keeps one static table of options, each with its name, value name, help text, the faces that
 * accept it and a lambda that checks and stores its value. parseCommandLine splits every argument
 * into a name and an optional value, looks the name up for the face, takes the next argument as
 * the value when the option needs one, and applies it; only after all arguments does it check the
 * rules between options. commandLineHelp walks the same table for the face, aligning names into
 * one column and wrapping the help beside them. historyFileOf works out the history path from the
 * parsed options.
 */
#include "cli/command_line.h"

#include <charconv>
#include <functional>
#include <optional>

#include "settings/settings_file.h"

namespace zol {

namespace {

// One entry of the table: `window` and `server` say which face accepts and lists it, and `apply`
// returns false with `error` set when the value is refused.
struct Option {
  const char* name;
  const char* valueName;  // nullptr: a flag
  std::string help;
  bool window, server;
  std::function<bool(CommandLineOptions&, const std::string&, std::string&)> apply;
};

// from_chars must consume the whole text, so "12a", " 12" and "+12" all fail, as does empty text;
// `value` is only meaningful when this returns true.
bool parseNumber(const std::string& text, int minimum, int maximum, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size() &&
         value >= minimum && value <= maximum;
}

// Built once, on the first call, as a function-local static; its order is the order of the help
// text, and the settings help takes defaultSettingsPlace() at that moment.
const std::vector<Option>& options() {
  static const std::vector<Option> all = {
      {"http-port", "N", "TCP port of the settings site (default 80).", true, true,
       [](CommandLineOptions& o, const std::string& v, std::string& error) {
         int port = 0;
         if (!parseNumber(v, 1, 65535, port)) {
           error = "Invalid HTTP port '" + v + "': expected a number from 1 to 65535.";
           return false;
         }
         // The range check above keeps the number within uint16_t, so the cast cannot wrap.
         o.httpPort = static_cast<uint16_t>(port);
         return true;
       }},
      {"https-port", "N",
       "TCP port of the site over HTTPS; 0: none (default: 443 for zol-server, none for the "
       "window).",
       true, true,
       [](CommandLineOptions& o, const std::string& v, std::string& error) {
         int port = 0;
         if (!parseNumber(v, 0, 65535, port)) {
           error = "Invalid HTTPS port '" + v + "': expected a number from 0 to 65535.";
           return false;
         }
         // An explicit 0 is stored as a present value, which turns HTTPS off, unlike leaving the
         // option out, which keeps the optional empty and the face's default.
         o.httpsPort = static_cast<uint16_t>(port);
         return true;
       }},
      {"require-https", nullptr,
       "Refuse logins and changes over plain HTTP from other machines unless the settings "
       "file's [Web] RequireHttps says 0.",
       true, true,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.requireHttps = true;
         return true;
       }},
      {"show-certificate", nullptr,
       "Print the site's certificate file and its SHA-256 fingerprint (making the certificate "
       "if there is none yet) and exit.",
       false, true,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.showCertificate = true;
         return true;
       }},
      {"port", "NAME", "Serial port probed before the machine's own; repeatable.", true, true,
       [](CommandLineOptions& o, const std::string& v, std::string& error) {
         if (v.empty()) {
           error = "--port needs a port name.";
           return false;
         }
         // Repeatable: each --port appends, so names are probed in the order given.
         o.ports.push_back(v);
         return true;
       }},
      {"id", "N",
       "Modbus ID of the device (default: the first of 1 to 247 that answers). Repeatable for "
       "--export and --import, one device after the other; the server searches for the first "
       "and polls the others beside it.",
       false, true,
       [](CommandLineOptions& o, const std::string& v, std::string& error) {
         int id = 0;
         if (!parseNumber(v, 1, 247, id)) {
           error = "Invalid Modbus ID '" + v + "': expected a number from 1 to 247.";
           return false;
         }
         // A linear check over the ids given so far refuses a repeated id.
         for (const uint8_t given : o.ids) {
           if (given == id) {
             error = "Modbus ID " + v + " is given twice.";
             return false;
           }
         }
         // Only the first id goes into `id`; for example, --id 3 --id 7 gives id 3 and ids {3, 7}.
         if (o.ids.empty()) o.id = static_cast<uint8_t>(id);
         o.ids.push_back(static_cast<uint8_t>(id));
         return true;
       }},
      {"settings", "FILE", std::string("Settings file (default: ") + defaultSettingsPlace() + ").",
       true, true,
       [](CommandLineOptions& o, const std::string& v, std::string& error) {
         if (v.empty()) {
           error = "--settings needs a file name.";
           return false;
         }
         // A later --settings replaces an earlier one; every single-value option behaves this way.
         o.settingsFile = v;
         return true;
       }},
      {"history", "FILE", "History database (default: the settings file + .history.sqlite).", true,
       true,
       [](CommandLineOptions& o, const std::string& v, std::string& error) {
         if (v.empty()) {
           error = "--history needs a file name.";
           return false;
         }
         o.historyFile = v;
         return true;
       }},
      {"no-history", nullptr, "Keep no history of the readings.", true, true,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.noHistory = true;
         return true;
       }},
      {"auto-start", nullptr, "Press Search and Start as soon as they are enabled.", true, false,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.autoStart = true;
         return true;
       }},
      {"no-browser", nullptr, "Do not open the browser on Start.", true, true,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.noBrowser = true;
         return true;
       }},
      {"set-password", nullptr, "Read a new site password from standard input, store it, exit.",
       true, true,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.setPassword = true;
         return true;
       }},
      {"export", "FILE",
       "Find the device, save its settings to FILE (a parameter file) and exit; no site. With "
       "several --id or --whole-line, one file for every device, with its name and location.",
       false, true,
       [](CommandLineOptions& o, const std::string& v, std::string& error) {
         if (v.empty()) {
           error = "--export needs a file name.";
           return false;
         }
         o.exportFile = v;
         return true;
       }},
      {"import", "FILE",
       "Check the parameter file FILE, find the device, write the settings that differ, read "
       "them back and exit: 0 when all were confirmed, 1 when one was not, 2 when the file was "
       "refused or no device answered. With several --id, the file goes onto each; a whole "
       "line's file restores each device its own part (with --id, only those).",
       false, true,
       [](CommandLineOptions& o, const std::string& v, std::string& error) {
         if (v.empty()) {
           error = "--import needs a file name.";
           return false;
         }
         o.importFile = v;
         return true;
       }},
      {"dry-run", nullptr, "With --import: show the differences, write nothing.", false, true,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.dryRun = true;
         return true;
       }},
      {"scan", nullptr,
       "Ask every id (1 to 247) on each --port (the machine's ports when none is given), list "
       "the devices that answer and exit: 0 when one did, 1 when none did, 2 when no port "
       "opened; no site.",
       false, true,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.scan = true;
         return true;
       }},
      {"rescan-minutes", "N",
       "How often the server asks the line's free ids for devices added later, in the pauses "
       "between polls: every N minutes (default 5; 0: never, only the devices found and given "
       "are polled).",
       false, true,
       [](CommandLineOptions& o, const std::string& v, std::string& error) {
         int minutes = 0;
         // 1440 minutes is one day; 0 is allowed and switches the sweep off.
         if (!parseNumber(v, 0, 1440, minutes)) {
           error = "Invalid rescan interval '" + v + "': expected 0 to 1440 (minutes).";
           return false;
         }
         o.rescanMinutes = minutes;
         return true;
       }},
      {"whole-line", nullptr,
       "With --export: ask every id of the line first (as --scan does) and save every device "
       "that answers.",
       false, true,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.wholeLine = true;
         return true;
       }},
      {"scan-timeout", "MS",
       "With --scan or --whole-line: how long each id is waited for, 20 to 1000 ms (default 100; "
       "20 suits an "
       "adapter with little latency).",
       false, true,
       [](CommandLineOptions& o, const std::string& v, std::string& error) {
         int ms = 0;
         if (!parseNumber(v, 20, 1000, ms)) {
           error = "Invalid scan time-out '" + v + "': expected 20 to 1000 (ms).";
           return false;
         }
         // Giving this makes the optional present, which the check after the loop uses to demand
         // --scan or --whole-line.
         o.scanTimeoutMs = ms;
         return true;
       }},
      {"include-line-keys", nullptr,
       "With --import: also write the device's place on the line (addr_rs485, rs485_bdrate, "
       "rs485_parity, usb_bdrate, usb_parity), which is otherwise left out so that a file "
       "from another device does not give this one its address. A restore that would leave "
       "two devices at one address is refused before anything is written.",
       false, true,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.includeLineKeys = true;
         return true;
       }},
      {"help", nullptr, "Show this help.", true, true,
       [](CommandLineOptions& o, const std::string&, std::string&) {
         o.helpRequested = true;
         return true;
       }},
  };
  return all;
}

// An option that exists but is not accepted by this face is not found, so the parser reports it as
// unknown; the returned pointer points into the static table and stays valid.
const Option* find(Face face, const std::string& name) {
  for (const Option& option : options()) {
    if (name == option.name && (face == Face::kWindow ? option.window : option.server)) {
      return &option;
    }
  }
  return nullptr;
}

// Breaks `text` into lines of at most `width` characters at spaces.
std::vector<std::string> wrap(const std::string& text, size_t width) {
  // Starts with one empty line, so empty help yields {""}; a word longer than `width` is kept
  // whole on a line of its own. Example with "a bb ccc" and width 4: "a", then "a bb" (1 + 1 + 2 =
  // 4 fits), then "ccc" on a new line.
  std::vector<std::string> lines{""};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) {
      lines.emplace_back();
    }
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += word;
    // Skips the space; after the last word `end` equals the size, so `start` passes it and the
    // loop ends.
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::filesystem::path historyFileOf(const CommandLineOptions& options,
                                    const std::filesystem::path& settingsFile) {
  // --no-history wins over --history.
  if (options.noHistory) return {};
  if (!options.historyFile.empty()) return options.historyFile;
  // For example, "zol.ini" gives "zol.ini.history.sqlite".
  return settingsFile.string() + ".history.sqlite";
}

bool parseCommandLine(Face face, const std::vector<std::string>& arguments,
                      CommandLineOptions& parsed, std::string& error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" and bare words are refused: the command line has no positional arguments.
    if (argument.size() < 2 || argument[0] != '-') {
      error = "Unexpected argument '" + argument + "'.";
      return false;
    }
    // One or two dashes both work, so "-help" and "--help" are the same option.
    std::string name = argument.substr(argument[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    // Splits at the first '=', so "--port=a=b" gives the value "a=b", and "--http-port=" gives an
    // empty value that the option then refuses.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Option* option = find(face, name);
    if (!option) {
      error = "Unknown option '" + name + "'.";
      return false;
    }
    // The next argument is taken even when it starts with a dash; for example, "--settings --help"
    // names the settings file "--help".
    if (option->valueName && !value) {
      if (i + 1 >= arguments.size()) {
        error = "Missing value after '" + argument + "'.";
        return false;
      }
      value = arguments[++i];
    }
    // A flag written with "=value" is refused rather than having its value ignored.
    if (!option->valueName && value) {
      error = "Unexpected value after '--" + name + "'.";
      return false;
    }
    // Flags receive an empty string, which their lambdas ignore.
    if (!option->apply(parsed, value.value_or(""), error)) return false;
  }
  // These checks run after every argument has been applied, so the order of the options on the
  // line does not matter.
  if (!parsed.exportFile.empty() && !parsed.importFile.empty()) {
    error = "--export and --import cannot be given together.";
    return false;
  }
  if (parsed.dryRun && parsed.importFile.empty()) {
    error = "--dry-run goes with --import.";
    return false;
  }
  if (parsed.scan && (!parsed.exportFile.empty() || !parsed.importFile.empty())) {
    error = "--scan cannot be given with --export or --import.";
    return false;
  }
  if (parsed.wholeLine && (parsed.exportFile.empty() || !parsed.ids.empty())) {
    error = parsed.ids.empty() ? "--whole-line goes with --export."
                               : "--whole-line finds the ids itself: give no --id with it.";
    return false;
  }
  // scanTimeoutMs is present only when --scan-timeout was given, so its default never trips this
  // check.
  if (parsed.scanTimeoutMs && !parsed.scan && !parsed.wholeLine) {
    error = "--scan-timeout goes with --scan or --whole-line.";
    return false;
  }
  if (parsed.includeLineKeys && parsed.importFile.empty()) {
    error = "--include-line-keys goes with --import.";
    return false;
  }
  return true;
}

// Lists only the options of this face, in table order, with the help wrapped in a column after the
// widest "--name <VALUE>".
std::string commandLineHelp(Face face, const std::string& programName) {
  std::string text = "Usage: " + programName + " [options]\n";
  text += face == Face::kWindow ? "Configurator ZOL via Modbus RTU\n"
                                : "Configurator ZOL via Modbus RTU, without a window: the site "
                                  "is its console\n";
  text += "\nOptions:\n";
  std::vector<std::pair<std::string, const Option*>> shown;
  size_t widest = 0;
  for (const Option& option : options()) {
    if (!(face == Face::kWindow ? option.window : option.server)) continue;
    std::string left = std::string("  --") + option.name;
    if (option.valueName) left += std::string(" <") + option.valueName + ">";
    widest = std::max(widest, left.size());
    shown.emplace_back(left, &option);
  }
  // The help column starts two spaces past the widest name, and the help wraps at 79 minus that
  // column; for example, a widest name of 22 gives column 24 and a wrap width of 55.
  const size_t column = widest + 2;
  for (const auto& [left, option] : shown) {
    const std::vector<std::string> lines = wrap(option->help, 79 - column);
    for (size_t i = 0; i < lines.size(); ++i) {
      // The first line pads the name out to the column, and continuation lines are indented by the
      // whole column.
      text += (i == 0 ? left + std::string(column - left.size(), ' ') : std::string(column, ' '));
      text += lines[i] + "\n";
    }
  }
  return text;
}

}  // namespace zol
