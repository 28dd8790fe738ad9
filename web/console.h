// What the site's console may see and ask of the program: the ports, the
// serial line, the search and the poll, and the log. The program's core
// provides it; the endpoints reach it only through this interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/transport.h"

namespace zol {

struct LogEntry {
  uint64_t seq = 0;  // numbered from 1, without gaps
  std::string text;
};

// The console's view of what a window would show.
struct ConsoleView {
  std::vector<std::string> ports;  // the last port scan's ports, in order
  std::string chosenPort;          // the port the next search uses by default
  std::string serialLabel;         // e.g. "19200,Even,8,1", or "Searching..."
  LineParameters line;             // the serial parameters for the next search
  std::vector<uint8_t> ids;        // ids found by the last search
  int progressMin = 1, progressMax = 256, progress = 1;
  bool searchEnabled = false, startEnabled = false;
  bool autoConnect = false;  // the program searches and starts by itself
  uint8_t probing = 0;       // the id a search is asking now; 0 when none runs
};

class Console {
 public:
  virtual ~Console() = default;

  virtual ConsoleView view() const = 0;
  // Lines with a sequence number above `after`, oldest first, at most `limit`.
  virtual std::vector<LogEntry> logAfter(uint64_t after, size_t limit) const = 0;

  // Each returns false and a message for the user when it cannot be done.
  virtual bool rescan(std::string& message) = 0;
  virtual bool setSerialParameters(const LineParameters& line, std::string& message) = 0;
  // `id` 0: every id from 1 to 247; another: that id first, then the others.
  virtual bool search(const std::string& portName, uint8_t id, std::string& message) = 0;
  // Ends the search under way.
  virtual bool cancelSearch(std::string& message) = 0;
  virtual bool start(std::string& message) = 0;
  virtual bool stop(std::string& message) = 0;
};

}  // namespace zol
