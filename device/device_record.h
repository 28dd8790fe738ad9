// The device data record the program shows and what the decodes left in it:
// how many there were, whether the last followed a whole poll, when it came,
// and the record as of the last whole poll. Not locked: DeviceState holds it
// under its lock, with the write queue whose accepted values it also shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "device/data_zol.h"

namespace zol {

// Which decode a reader saw: decodes are numbered from 1; `complete` when the
// poll before it read every block.
struct DecodeMark {
  uint64_t count = 0;
  bool complete = false;
};

class DeviceRecord {
 public:
  using Clock = std::chrono::steady_clock;

  DATA_ZOL& data() { return data_; }
  const DATA_ZOL& data() const { return data_; }

  void setErrorReadings();  // temperature and humidity := 9999

  // Decodes into the record and numbers the decode. One after a poll that
  // read every block is kept as the device's last known settings.
  void storeDecode(const std::function<void(DATA_ZOL&)>& decode, bool everyBlockRead,
                   Clock::time_point now);
  // Only the decode's time, for a decode made outside storeDecode.
  void markDecoded(Clock::time_point now) { lastDecodeAt_ = now; }

  DecodeMark lastDecode() const { return {decodeCount_, lastDecodeComplete_}; }
  // The record as of the last decode of a whole poll, none before the first.
  const std::optional<DATA_ZOL>& decoded() const { return decoded_; }
  // Empty before the first decode.
  std::optional<int64_t> msSinceDecode(Clock::time_point now) const;

 private:
  DATA_ZOL data_;
  uint64_t decodeCount_ = 0;
  bool lastDecodeComplete_ = false;
  std::optional<DATA_ZOL> decoded_;
  std::optional<Clock::time_point> lastDecodeAt_;
};

}  // namespace zol
