// The site's parameter files on the core: the file of the device as last
// read whole, the check of a file against it, and the apply, which runs on a
// thread of its own (one at a time) while the page asks how far it got.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "device/device_state.h"
#include "params/apply.h"
#include "params/transfer.h"

namespace zol {

class ParameterService : public ParameterTransfer {
 public:
  explicit ParameterService(DeviceState& state, ApplyTimings timings = {});
  ~ParameterService() override;  // waits for a running apply (stop the device state first)
  ParameterService(const ParameterService&) = delete;
  ParameterService& operator=(const ParameterService&) = delete;

  bool exportFile(std::string& name, std::string& text, std::string& message,
                  uint8_t device = 0) override;
  TransferPreview preview(std::string_view text, uint8_t device = 0) override;
  bool startApply(std::string_view text, const LineKeys& include, std::string& message, bool& busy,
                  uint8_t device = 0) override;
  TransferState applyState() const override;

  // Waits for a running apply to end. Idempotent.
  void stop();

  // The name a device's file name carries (Latin-1); set before the site
  // starts. None: files are named after the model and id alone.
  void setDeviceNames(std::function<std::string(uint8_t id)> nameOf) {
    deviceName_ = std::move(nameOf);
  }

 private:
  DeviceState& state_;
  std::function<std::string(uint8_t id)> deviceName_;
  ApplyTimings timings_;
  mutable std::mutex mutex_;
  TransferState applyState_;
  std::thread worker_;
};

}  // namespace zol
