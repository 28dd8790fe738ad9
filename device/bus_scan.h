// A scan of the line: every id of a range asked once, with the search's
// probe, for the devices sharing one RS-485 line. Runs on the thread that
// owns the link, which must be open; gives it back as it found it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/device_requests.h"

namespace zol {

class RtuLink;

struct BusScanOptions {
  uint8_t firstId = kFirstSlaveId;
  uint8_t lastId = kLastSlaveId;
  // For each id's probe; a device answers within a few ms of the request.
  std::chrono::milliseconds timeout{100};
};

// Shorter time-outs would take a slow device's reply for silence.
inline constexpr std::chrono::milliseconds kMinScanTimeout{20};

struct FoundDevice {
  uint8_t id = 0;
  // From the version request; empty when it was not asked or failed.
  std::string model;
  std::string firmware;
  // The version request names id and id ± 128 alike (0x80 | id): with both on
  // the line it is not asked, and the model stays unknown.
  bool versionAsked = false;
};

struct BusScanEvents {
  // After each id asked; returning false cancels the scan.
  std::function<bool(int asked, int total)> progress;
  // Once a device's model is known, or known to stay unknown.
  std::function<void(const FoundDevice&)> found;
  // An id whose reply looked like two devices answering at once.
  std::function<void(uint8_t id, const std::string& text)> shared;
};

struct BusScanResult {
  // Refused options, and nothing asked; empty otherwise.
  std::string error{};
  std::vector<FoundDevice> devices{};  // by id
  std::vector<uint8_t> sharedIds{};    // by id
  int asked = 0;
  int total = 0;
  bool cancelled = false;
};

// "id N: two devices may share this address"
std::string sharedAddressText(uint8_t id);

// `cancel` may be set from any thread; the scan then ends after the request
// under way and returns what it found so far.
BusScanResult scanBus(RtuLink& link, const BusScanOptions& options,
                      const BusScanEvents& events = {}, const std::atomic<bool>* cancel = nullptr);

}  // namespace zol
