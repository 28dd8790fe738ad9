// zol-server.exe: the arguments as UTF-8 from the wide command line, and the
// service's own options before the server's.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/wide_text_win32.h"
#include "server/server_main.h"
#include "server/windows_service.h"

namespace {

// Reads the process's own wide command line rather than main's parameters; gives an empty vector
// when CommandLineToArgvW fails.
std::vector<std::string> utf8Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(zol::narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

// Removes only the first argument spelled "--option" or "-option" and reports whether one was
// found.
bool take(std::vector<std::string>& arguments, const std::string& option) {
  const auto found = std::find_if(arguments.begin(), arguments.end(), [&](const std::string& a) {
    return a == "--" + option || a == "-" + option;
  });
  if (found == arguments.end()) return false;
  arguments.erase(found);
  return true;
}

}  // namespace

int main() {
  std::vector<std::string> arguments = utf8Arguments();
  // Keeps arguments[0] present, so begin() + 1 is valid and runServer always gets a program name.
  if (arguments.empty()) arguments.push_back("zol-server.exe");
  // The program name is left out, so it is never mistaken for an option.
  std::vector<std::string> options(arguments.begin() + 1, arguments.end());
  // Checked in this order, and the first option found wins. The other options, minus the one
  // taken, go to the service function.
  if (take(options, "service")) return zol::runAsService(options);
  if (take(options, "install-service")) return zol::installService(options);
  if (take(options, "uninstall-service")) return zol::uninstallService();
  if (take(options, "stop-service")) return zol::stopService();

  // argv points into the strings of arguments, which stay alive until runServer returns; the
  // trailing null follows the C convention.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int code = zol::runServer(static_cast<int>(arguments.size()), argv.data());
  // runServer prints its own help and returns 0; only then are the service's options appended to
  // it.
  const bool help = std::find_if(options.begin(), options.end(), [](const std::string& a) {
                      return a == "--help" || a == "-help";
                    }) != options.end();
  if (help && code == 0) {
    std::fputs(
        "  --install-service   Install as the Windows service zol-server (with the other\n"
        "                      options given), started now and with the machine.\n"
        "  --uninstall-service Stop and remove the Windows service zol-server.\n"
        "  --stop-service      Stop the Windows service zol-server (0: it was running).\n",
        stdout);
  }
  return code;
}
