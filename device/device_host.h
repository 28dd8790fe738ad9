// What the device thread asks of the window. The window implements it on its
// own thread; every call reaches the controls in the order it was issued.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/transport.h"

namespace zol {

class DeviceHost {
 public:
  virtual ~DeviceHost() = default;

  // Runs `call` on the window's thread and returns when it has run.
  virtual void handOver(const std::function<void()>& call) = 0;

  virtual void appendLog(const std::string& line) = 0;  // may hold "\r\n"
  virtual void setSerialLabel(const std::string& text) = 0;

  virtual void portBoxAdd(const std::string& name) = 0;
  virtual void portBoxSetEditText(const std::string& text) = 0;
  virtual void portBoxSelectFirst() = 0;
  virtual int portBoxCount() = 0;
  virtual std::string portBoxCurrentText() = 0;

  virtual void adrBoxClear() = 0;
  virtual void adrBoxAdd(const std::string& id) = 0;
  virtual void adrBoxSelectFirst() = 0;
  virtual int adrBoxCount() = 0;

  // The gauge keeps its progress within [minimum, maximum].
  virtual void gaugeSetRange(int minimum, int maximum) = 0;
  virtual void gaugeSetProgress(int progress) = 0;

  virtual void setSearchEnabled(bool enabled) = 0;
  virtual void setStartEnabled(bool enabled) = 0;

  // The window's serial parameters as they are now.
  virtual LineParameters serialParameters() = 0;
  // The serial dialog's four selection texts joined "baud,parity,data,stop".
  virtual std::string serialDialogLabel() = 0;
};

}  // namespace zol
