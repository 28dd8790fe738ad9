// What the site and the window show of the device thread: its state, the
// link it found, the silent polls and failed blocks, the readings last read,
// and the errors it reports, with their hand-over to the window's timer. Not
// locked: DeviceState holds it under its lock and adds the queue, the link's
// state and the decode's age when it hands out a copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/data_zol.h"
#include "device/link_state.h"
#include "link/transport.h"

namespace zol {

enum class DeviceThreadState {
  kScanning,
  kWaitingForSearch,
  kSearching,
  kWaitingForStart,
  kPolling,
  kReconnecting,
  // No port, no device, or a search that failed: nothing runs until a new
  // search or a new port scan is asked for.
  kEnded,
};

// Text for the status reply: "scanning", "waiting for Search", ...
const char* deviceThreadStateName(DeviceThreadState state);

// The readings as the last poll that read them left them, and when.
struct FreshReadings {
  int32_t temperature = 0;
  int32_t humidity = 0;
  std::string stateRe1;
  std::string stateRe2;
  uint8_t tunit = 0;
  int64_t atMs = 0;  // Unix time
};

struct DeviceStatus {
  DeviceThreadState state = DeviceThreadState::kScanning;
  std::string lastError;  // last text handed over by ReportError
  size_t queuedWrites = 0;
  std::optional<int64_t> msSinceDecode;  // empty before the first decode
  std::string portName;                  // empty before a search
  uint8_t slaveId = 0;                   // 0 before a device was found
  LineParameters line;
  // Poll turns in a row in which not one block was read: the device is silent.
  int silentPolls = 0;
  LinkState link = LinkState::kNoDevice;
  std::optional<int64_t> linkSinceMs;    // Unix time the link state began
  std::optional<int64_t> msSinceFresh;   // since the last turn that read the readings' blocks
  std::vector<int> failedBlocks;         // the blocks the last turn could not read
  std::optional<int64_t> lastErrorAtMs;  // Unix time of lastError
  // The settings come from a whole poll of the device now connected.
  bool settingsKnown = false;
  // Kept through an outage, when the record shows the error readings; none
  // before the first and after the link ended.
  std::optional<FreshReadings> readings;
  uint8_t probingId = 0;  // the id a search is asking now; 0 when none runs
};

class DeviceStatusBook {
 public:
  using Clock = std::chrono::steady_clock;

  DeviceThreadState threadState() const { return status_.state; }
  void setThreadState(DeviceThreadState state) { status_.state = state; }
  void setLink(const std::string& portName, uint8_t slaveId, const LineParameters& line);
  void setSilentPolls(int count) { status_.silentPolls = count; }
  void setProbingId(uint8_t id) { status_.probingId = id; }
  uint8_t slaveId() const { return status_.slaveId; }

  // The status keeps the last text for good; the window takes each one once.
  void reportError(const std::string& text, int64_t nowMs);
  // True and the text when an error was reported since the last call.
  bool takeError(std::string& text);

  // A poll turn ended; when `readingsRead`, the next decode's readings are kept.
  void noteTurn(std::vector<int> failedBlocks, bool readingsRead, Clock::time_point now);
  const std::vector<int>& failedBlocks() const { return status_.failedBlocks; }
  // A decode left `record`; a whole poll's makes the device's settings known.
  void noteDecoded(const DATA_ZOL& record, bool everyBlockRead, int64_t nowMs);
  bool settingsKnown() const { return status_.settingsKnown; }
  // The link ended: nothing shown is the device's any more.
  void noteNoDevice();

  // The status as far as the book holds it, ages counted to `now`.
  DeviceStatus snapshot(Clock::time_point now) const;

 private:
  DeviceStatus status_;
  bool errorWaiting_ = false;
  std::string errorText_;
  std::optional<Clock::time_point> lastFresh_;
  bool keepNextReadings_ = false;
};

}  // namespace zol
