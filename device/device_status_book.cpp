/*
 * Holds what the site and window show of the device thread, always under DeviceState's lock.
 * reportError writes both the lasting status text and a one-shot flag that takeError clears, so
 * the window takes each error once while the status keeps the last one. noteTurn arms
 * keepNextReadings_, so the readings are copied into status_.readings only by the decode that
 * directly follows a turn that read them. noteNoDevice disarms it and clears everything that
 * belonged to the device. snapshot returns a copy with the age of the last fresh turn added.
 */
#include "device/device_status_book.h"

#include <utility>

namespace zol {

const char* deviceThreadStateName(DeviceThreadState state) {
  switch (state) {
    case DeviceThreadState::kScanning:
      return "scanning";
    case DeviceThreadState::kWaitingForSearch:
      return "waiting for Search";
    case DeviceThreadState::kSearching:
      return "searching";
    case DeviceThreadState::kWaitingForStart:
      return "waiting for Start";
    case DeviceThreadState::kPolling:
      return "polling";
    case DeviceThreadState::kReconnecting:
      return "reconnecting";
    case DeviceThreadState::kEnded:
      return "ended";
  }
  // Reached only for a value outside the listed enumerators, which is then shown as ended.
  return "ended";
}

void DeviceStatusBook::setLink(const std::string& portName, uint8_t slaveId,
                               const LineParameters& line) {
  status_.portName = portName;
  status_.slaveId = slaveId;
  status_.line = line;
}

void DeviceStatusBook::reportError(const std::string& text, int64_t nowMs) {
  errorWaiting_ = true;
  errorText_ = text;
  status_.lastError = text;
  status_.lastErrorAtMs = nowMs;
}

bool DeviceStatusBook::takeError(std::string& text) {
  // exchange clears the flag and returns its old value in one step, so a second call with no new
  // report returns false and leaves `text` untouched.
  if (!std::exchange(errorWaiting_, false)) return false;
  text = errorText_;
  return true;
}

void DeviceStatusBook::noteTurn(std::vector<int> failedBlocks, bool readingsRead,
                                Clock::time_point now) {
  status_.failedBlocks = std::move(failedBlocks);
  if (readingsRead) lastFresh_ = now;
  // Also set to false, so a turn that missed the readings' blocks stops the next decode from
  // overwriting the readings shown with stale values.
  keepNextReadings_ = readingsRead;
}

void DeviceStatusBook::noteDecoded(const DATA_ZOL& record, bool everyBlockRead, int64_t nowMs) {
  if (std::exchange(keepNextReadings_, false)) {
    status_.readings = FreshReadings{record.temperature, record.humidity, record.stateRe1,
                                     record.stateRe2,    record.tunit,    nowMs};
  }
  if (everyBlockRead) status_.settingsKnown = true;
}

void DeviceStatusBook::noteNoDevice() {
  status_.settingsKnown = false;
  status_.failedBlocks.clear();
  status_.readings.reset();
  keepNextReadings_ = false;
}

DeviceStatus DeviceStatusBook::snapshot(Clock::time_point now) const {
  // msSinceFresh stays empty until some turn has read the readings.
  DeviceStatus copy = status_;
  if (lastFresh_) {
    copy.msSinceFresh =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastFresh_).count();
  }
  return copy;
}

}  // namespace zol
