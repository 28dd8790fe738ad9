// "zol-server --scan": every device on the line of each port, listed by id
// with its model, and the ids where two devices seem to answer at once. The
// device thread does not run; the command owns the port until it ends.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/rtu_link.h"
#include "link/transport.h"

namespace zol {

// Exit codes.
inline constexpr int kScanFound = 0;     // at least one device answered
inline constexpr int kScanNoDevice = 1;  // the ports opened, no device answered
inline constexpr int kScanNoPort = 2;    // no port opened

struct ScanCommand {
  std::vector<std::string> ports;  // scanned in this order; empty: the machine's ports
  LineParameters line;
  std::chrono::milliseconds timeout{100};  // for each id's probe
  // The machine's ports, and the link; tests hand in their own.
  std::function<std::vector<std::string>()> enumeratePorts;
  std::function<std::unique_ptr<RtuLink>()> makeLink;
};

// The devices go to `out`, one line each; what it does and what fails, to `err`.
int runScanCommand(const ScanCommand& command, std::FILE* out, std::FILE* err);

}  // namespace zol
