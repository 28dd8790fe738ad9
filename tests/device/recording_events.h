// A receiver of the device thread's events that keeps what a window would
// show: the log, the label, the port and id lists, the gauge and the buttons.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_events.h"

namespace zol::testing {

class RecordingEvents : public DeviceEvents {
 public:
  void logLine(const std::string& line) override;
  void serialLabel(const std::string& text) override;
  void portScanStarted() override;
  void portFound(const std::string& name) override;
  void portScanEnded() override;
  void portRenamed(const std::string& name) override;
  void searchStarted() override;
  void deviceFound(uint8_t id) override;
  void progressRange(int minimum, int maximum) override;
  void progress(int value) override;
  void searchEnabled(bool enabled) override;
  void startEnabled(bool enabled) override;

  // Waits until `done` holds, checking after every event and every few
  // milliseconds; false when `timeout` passed first.
  bool waitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool waitForLog(const std::string& line,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

  struct Shown {
    std::vector<std::string> log;
    std::string label;
    std::vector<std::string> ports;
    std::string chosenPort;  // the port list's current text
    std::vector<std::string> ids;
    int gaugeMin = 1, gaugeMax = 256, gaugeProgress = 1;
    bool searchEnabled = false, startEnabled = false;
  };
  Shown shown() const;
  bool logHas(const std::string& line) const;

 private:
  template <typename Change>
  void record(Change change);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Shown shown_;
};

}  // namespace zol::testing
