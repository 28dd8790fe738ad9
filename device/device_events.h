// What the device thread tells whoever shows it: progress, the ports and the
// device it found, and which of Search and Start make sense now. The thread
// calls these from its own thread, in the order things happen; a receiver
// that shows them elsewhere must keep that order. The thread never asks a
// receiver for anything: its inputs come with the requests in DeviceState.
// Each report does nothing unless a receiver cares for it.
#pragma once

#include <cstdint>
#include <string>

namespace zol {

class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;

  virtual void logLine(const std::string& /*line*/) {}  // may hold "\r\n"
  virtual void serialLabel(const std::string& /*text*/) {}

  // The port scan: its start (the list is emptied), each port that opened,
  // then its end, after which the first port found is the one chosen.
  virtual void portScanStarted() {}
  virtual void portFound(const std::string& /*name*/) {}
  virtual void portScanEnded() {}
  // The port in use came back under another name (a re-plugged USB adapter).
  virtual void portRenamed(const std::string& /*name*/) {}

  // A device search begins (no id found yet) and finds `id`.
  virtual void searchStarted() {}
  virtual void deviceFound(uint8_t /*id*/) {}

  // The gauge: `progress` is kept within [minimum, maximum] by the receiver.
  virtual void progressRange(int /*minimum*/, int /*maximum*/) {}
  virtual void progress(int /*value*/) {}

  virtual void searchEnabled(bool /*enabled*/) {}
  virtual void startEnabled(bool /*enabled*/) {}
};

}  // namespace zol
