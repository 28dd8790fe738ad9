// The window's side of the device thread: every call comes from the device
// thread and is carried to the window's thread. Operations are queued in the
// order issued; hand-overs and reads block until the window has run them, so
// a read also sees every operation issued before it.
#pragma once

#include "device/device_host.h"

namespace zol {
class DeviceState;
}

namespace zol::app {

class TMainForm;

class FormHost : public DeviceHost {
 public:
  FormHost(TMainForm& form, DeviceState& state);

  // Once stop is asked, hand-overs return without running: the window may
  // be closing, and a late decode must not undo its 9999 readings.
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

 private:
  template <typename Operation>
  void post(Operation operation);
  template <typename Read>
  auto read(Read reader);

  TMainForm& form_;
  DeviceState& state_;
};

}  // namespace zol::app
