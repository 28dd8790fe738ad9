// A window for the device thread: hand-overs run on a "UI" thread of its
// own while the device thread waits, and every control change is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/device_host.h"

namespace zol::testing {

class FakeHost : public DeviceHost {
 public:
  FakeHost();
  ~FakeHost() override;

  void handOver(const std::function<void()>& call) override;
  void appendLog(const std::string& line) override;
  void setSerialLabel(const std::string& text) override;
  void portBoxAdd(const std::string& name) override;
  void portBoxSetEditText(const std::string& text) override;
  void portBoxSelectFirst() override;
  int portBoxCount() override;
  std::string portBoxCurrentText() override;
  void adrBoxClear() override;
  void adrBoxAdd(const std::string& id) override;
  void adrBoxSelectFirst() override;
  int adrBoxCount() override;
  void gaugeSetRange(int minimum, int maximum) override;
  void gaugeSetProgress(int progress) override;
  void setSearchEnabled(bool enabled) override;
  void setStartEnabled(bool enabled) override;
  LineParameters serialParameters() override;
  std::string serialDialogLabel() override;

  // What the user typed into PortBox, or chose there.
  void typePort(const std::string& name);
  void setSerialParameters(const LineParameters& line);

  // Waits until `done` holds, re-checking after every call of the device
  // thread; false when `timeout` passed first.
  bool waitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool waitForLog(const std::string& line,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

  struct Controls {
    std::vector<std::string> log;
    std::string label;
    std::vector<std::string> ports;
    std::string portEditText;
    std::vector<std::string> ids;
    int adrSelected = -1;
    int gaugeMin = 1, gaugeMax = 256, gaugeProgress = 1;
    bool searchEnabled = false, startEnabled = false;
    int handOvers = 0;
  };
  Controls controls() const;
  bool logHas(const std::string& line) const;

 private:
  void changed();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Controls controls_;
  LineParameters line_;
  // The "UI" thread and its queue of hand-overs.
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<std::function<void()>*> queue_;
  bool quit_ = false;
  std::thread ui_;
};

}  // namespace zol::testing
