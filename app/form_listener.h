// The window's ear on the core: what the core reports reaches the window's
// controls on the window's own thread, in the order it was reported.
#pragma once

#include "core/core.h"

namespace zol::app {

class TMainForm;

class FormListener : public CoreListener {
 public:
  explicit FormListener(TMainForm& form) : form_(form) {}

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
  void serialParametersChanged(const LineParameters& line) override;

 private:
  // On the window's thread the change is made at once; from any other thread
  // it is queued behind the changes queued before it.
  template <typename Change>
  void apply(Change change);

  TMainForm& form_;
};

}  // namespace zol::app
