// Before a command works on several devices of one line, the line is asked
// which of them answer: the port it is on, the devices there, and the ids
// two devices seem to share. The port is opened for this alone and closed
// again before the devices are read.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link/transport.h"

namespace zol {

struct LineProbeOptions {
  std::vector<std::string> ports;  // in this order; empty: the machine's ports
  LineParameters line;
  // For each id asked; a silent id is asked once more when `ids` are named.
  std::chrono::milliseconds timeout{250};
  // The ids to ask, and among them those whose answer picks the port;
  // `ids` empty: every id from 1 to 247, any answer picking the port.
  std::vector<uint8_t> ids;
  std::vector<uint8_t> picking;
  std::function<std::vector<std::string>()> enumeratePorts;  // tests hand in their own
};

struct ProbedLine {
  std::string port;                // empty: no port had a device that picks it
  std::vector<uint8_t> answering;  // rising; a shared id too
  std::vector<uint8_t> shared;     // rising: two devices seem to answer there
  bool anyPortOpened = false;

  bool answers(uint8_t id) const;
  bool isShared(uint8_t id) const;
};

// Tries the ports in turn until one has a device that picks it. Each port
// it opens is named on `err` with what it asks.
ProbedLine probeLine(const LineProbeOptions& options, std::FILE* err);

}  // namespace zol
