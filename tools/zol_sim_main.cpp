// zol-sim: a ZOL device on a pseudo-terminal. Prints the port's path alone
// on the first line, then serves until SIGINT or SIGTERM; SIGUSR1 and
// SIGUSR2 pull the port out and plug it back; SIGPWR switches the device off and on.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/simulator.h"

namespace {

// Printed whole for --help; a wrong argument gets only a one-line message.
constexpr const char* kUsage =
    "Usage: zol-sim --id N... [--ids A-B]... [--twin N]... [--factory N]...\n"
    "               [--collide] [--demo] [--baud B] [--paced] [--turnaround-us U]\n"
    "               [--version TEXT] [--log-writes] [--keep REG]... [--refuse REG]\n"
    "               [--address-at-power-up] [--exit-with-parent]\n"
    "  --id N            a device at Modbus id N, 1 to 247 (repeatable)\n"
    "  --ids A-B         a device at each id from A to B\n"
    "  --twin N          one more device at id N: two answer it\n"
    "  --factory N       a device at its factory address N until given another\n"
    "  --collide         devices sharing an id answer at once (their bits ANDed);\n"
    "                    without it the second reply follows the first\n"
    "  --demo            temperature and humidity drift, the relays follow\n"
    "  --baud B          line speed for --paced (default 19200)\n"
    "  --paced           send at the line's byte rate, 11 bits a byte\n"
    "  --turnaround-us U pause before each reply, in microseconds\n"
    "  --version TEXT    version text; \\r and \\n in it stand for CR and LF\n"
    "  --log-writes      print each accepted write to stderr:\n"
    "                    write id=N register=R value=V\n"
    "  --keep REG        accept and echo writes to holding register REG, keep its value\n"
    "                    (first device)\n"
    "  --refuse REG      answer requests touching register REG with exception 2\n"
    "                    (first device)\n"
    "  --address-at-power-up a written address is taken at the next power-up\n"
    "                    (SIGPWR), not at once\n"
    "  --exit-with-parent stop when the process that started it ends\n"
    "Every device hears every frame; a request sent less than 3.5 characters\n"
    "after the line's last byte is garbage to all (judged with --paced).\n"
    "The port's path is the first line of stdout. SIGUSR1 pulls the port out\n"
    "(\"unplugged\" on stdout when done), SIGUSR2 plugs it back (\"replugged\"),\n"
    "SIGPWR switches the device off and on (\"powered up at N\"); SIGINT or\n"
    "SIGTERM stops.\n";

// errno is cleared first so an earlier failure is not read as this one's. Empty text, trailing
// characters ("12x") and values outside [low, high] are refused.
bool parseNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

// "A-B" with 1 <= A <= B <= 247.
bool parseRange(const std::string& text, long& first, long& last) {
  // The text is split at the first dash, and the second bound must be at least the first. "10-12"
  // gives three devices, while "12-10" and "-5" fail.
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  return parseNumber(text.substr(0, dash).c_str(), 1, 247, first) &&
         parseNumber(text.substr(dash + 1).c_str(), first, 247, last);
}

// Only \r and \n are translated. Any other backslash, and one at the very end, is kept as is.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\' && k + 1 < text.size() && (text[k + 1] == 'r' || text[k + 1] == 'n')) {
      out += text[++k] == 'r' ? '\r' : '\n';
    } else {
      out += text[k];
    }
  }
  return out;
}

// One line: a mistake should not scroll the usage past the message.
int usageError(const std::string& message) {
  std::cerr << "zol-sim: " << message << " (see --help)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zol::sim::SimulatorConfig config;
  bool logWrites = false;
  bool exitWithParent = false;
  std::vector<uint16_t> kept;
  std::optional<uint16_t> refused;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    // An option that needs a value but comes last falls through to the unknown-or-incomplete
    // error.
    const bool hasValue = k + 1 < argc;
    long value = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--demo") {
      config.demo = true;
    } else if (arg == "--paced") {
      config.paced = true;
    } else if (arg == "--log-writes") {
      logWrites = true;
    } else if (arg == "--address-at-power-up") {
      config.addressAtPowerUp = true;
    } else if (arg == "--exit-with-parent") {
      exitWithParent = true;
    } else if (arg == "--collide") {
      config.sharedReplies = zol::sim::SharedReplies::kCollide;
    } else if ((arg == "--id" || arg == "--twin" || arg == "--factory") && hasValue) {
      // All three options add the same entry here: a device at that id with no version text of its
      // own.
      if (!parseNumber(argv[++k], 1, 247, value)) return usageError(arg + " takes 1 to 247");
      config.devices.push_back({static_cast<uint8_t>(value), std::nullopt});
    } else if (arg == "--ids" && hasValue) {
      long first = 0, last = 0;
      if (!parseRange(argv[++k], first, last)) return usageError("--ids takes A-B within 1 to 247");
      // Counting in long keeps the loop from wrapping when the bound is 247.
      for (long id = first; id <= last; ++id) {
        config.devices.push_back({static_cast<uint8_t>(id), std::nullopt});
      }
    } else if (arg == "--baud" && hasValue) {
      if (!parseNumber(argv[++k], 50, 4'000'000, value)) return usageError("bad --baud");
      config.baudRate = static_cast<int32_t>(value);
    } else if (arg == "--turnaround-us" && hasValue) {
      if (!parseNumber(argv[++k], 0, 10'000'000, value)) return usageError("bad --turnaround-us");
      config.turnaround = std::chrono::microseconds(value);
    } else if (arg == "--keep" && hasValue) {
      if (!parseNumber(argv[++k], 0, 65535, value)) return usageError("--keep takes 0 to 65535");
      kept.push_back(static_cast<uint16_t>(value));
    } else if (arg == "--refuse" && hasValue) {
      if (!parseNumber(argv[++k], 0, 65535, value)) return usageError("--refuse takes 0 to 65535");
      refused = static_cast<uint16_t>(value);
    } else if (arg == "--version" && hasValue) {
      config.versionText = unescape(argv[++k]);
    } else {
      return usageError("unknown or incomplete option " + arg);
    }
  }
  // Devices sharing an id are allowed; only an empty list is refused.
  if (config.devices.empty()) return usageError("--id is required");

  // Block the signals before the serving thread exists, so that only
  // sigwait below ever takes them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGPWR}) sigaddset(&signals, signal);
  // Threads inherit this mask, so blocking before the simulator starts keeps the signals off its
  // serving thread.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (exitWithParent) {
    // A test run that dies must not leave its device behind.
    const pid_t parent = getppid();
    // If the parent already ended before prctl, the death signal would never come. The changed
    // parent id shows that, and the program exits at once.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 0;
  }

  zol::sim::Simulator simulator(config);
  // These faults are set on the first device before serving begins, so the first request already
  // sees them.
  for (uint16_t address : kept) simulator.keepRegister(address);
  // A one-register range with the default exception code 2.
  if (refused) simulator.setExceptionRange(*refused, *refused);
  if (logWrites) {
    // Runs on the serving thread for each accepted write. The flush makes each line visible at
    // once to a reader of stderr.
    simulator.setWriteListener([](const zol::sim::ReceivedWrite& write) {
      std::fprintf(stderr, "write id=%u register=%u value=%u\n", write.slaveId,
                   write.registerAddress, write.value);
      std::fflush(stderr);
    });
  }
  if (!simulator.start()) {
    std::cerr << "zol-sim: cannot open a pseudo-terminal: " << simulator.lastError() << "\n";
    return 1;
  }
  // endl flushes, so a reader waiting for the path gets it before any request can be sent.
  std::cout << simulator.portPath() << std::endl;

  for (;;) {
    int signal = 0;
    // The signals arrive here one at a time, on this thread, so the simulator calls below run as
    // ordinary code and not in a handler.
    sigwait(&signals, &signal);
    if (signal == SIGUSR1) {
      // unplug() returns only after the serving thread has pulled the port, so "unplugged" means
      // it is gone.
      simulator.unplug();
      std::cout << "unplugged" << std::endl;
    } else if (signal == SIGPWR) {
      simulator.powerCycle();
      std::cout << "powered up at " << static_cast<int>(simulator.answeringId()) << std::endl;
    } else if (signal == SIGUSR2) {
      if (simulator.replug()) {
        std::cout << "replugged" << std::endl;
      } else {
        std::cout << "replug failed: " << simulator.lastError() << std::endl;
      }
    } else {
      // Only SIGINT and SIGTERM remain in the set here.
      simulator.stop();
      return 0;
    }
  }
}
