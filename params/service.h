// The site's parameter files on the core: the file of the device as last
// read whole, the check of a file against it, and the apply, which runs on a
// thread of its own (one at a time) while the page asks how far it got.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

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

 private:
  DeviceState& state_;
  ApplyTimings timings_;
  mutable std::mutex mutex_;
  TransferState applyState_;
  std::thread worker_;
};

}  // namespace zol
