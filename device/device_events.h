// What the device thread tells whoever shows it: progress, the ports and the
// device it found, and which of Search and Start make sense now. The thread
// calls these from its own thread, in the order things happen; a receiver
// that shows them elsewhere must keep that order. The thread never asks a
// receiver for anything: its inputs come with the requests in DeviceState.
#pragma once

#include <cstdint>
#include <string>

namespace zol {

class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;

  virtual void logLine(const std::string& line) = 0;  // may hold "\r\n"
  virtual void serialLabel(const std::string& text) = 0;

  // The port scan: its start (the list is emptied), each port that opened,
  // then its end, after which the first port found is the one chosen.
  virtual void portScanStarted() = 0;
  virtual void portFound(const std::string& name) = 0;
  virtual void portScanEnded() = 0;
  // The port in use came back under another name (a re-plugged USB adapter).
  virtual void portRenamed(const std::string& name) = 0;

  // A device search begins (no id found yet) and finds `id`.
  virtual void searchStarted() = 0;
  virtual void deviceFound(uint8_t id) = 0;

  // The gauge: `progress` is kept within [minimum, maximum] by the receiver.
  virtual void progressRange(int minimum, int maximum) = 0;
  virtual void progress(int value) = 0;

  virtual void searchEnabled(bool enabled) = 0;
  virtual void startEnabled(bool enabled) = 0;
};

}  // namespace zol
