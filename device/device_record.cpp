/*
 * Stores decodes into the device record. Each decode is numbered and timed, and one that follows a
 * whole poll is also copied as the last known settings. Error readings overwrite only temperature
 * and humidity.
 */
#include "device/device_record.h"

namespace zol {

void DeviceRecord::setErrorReadings() {
  data_.temperature = kErrorReading;
  data_.humidity = kErrorReading;
}

void DeviceRecord::storeDecode(const std::function<void(DATA_ZOL&)>& decode, bool everyBlockRead,
                               Clock::time_point now) {
  decode(data_);
  lastDecodeAt_ = now;
  ++decodeCount_;
  lastDecodeComplete_ = everyBlockRead;
  if (everyBlockRead) decoded_ = data_;
}

std::optional<int64_t> DeviceRecord::msSinceDecode(Clock::time_point now) const {
  if (!lastDecodeAt_) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastDecodeAt_).count();
}

}  // namespace zol
