#include "device/bus_scan.h"

#include <algorithm>
#include <map>

#include "device/register_image.h"
#include "device/version_text.h"
#include "link/rtu_link.h"

namespace zol {
namespace {

// The search's probe: the device's own address, holding register 1000.
constexpr int32_t kProbeRegister = 1000;
// A version reply has no announced length and may be long at a low speed:
// only devices that answered the probe are asked, so a long wait costs little.
constexpr std::chrono::milliseconds kVersionTimeout{500};

// The other id whose version request is the same frame, or 0.
uint8_t versionPartner(uint8_t id) {
  if (id >= 128) return static_cast<uint8_t>(id - 128);
  return id + 128 <= kLastSlaveId ? static_cast<uint8_t>(id + 128) : 0;
}

enum class Answer { kUnknown, kSilent, kDevice, kShared };

class Scan {
 public:
  Scan(RtuLink& link, const BusScanOptions& options, const BusScanEvents& events)
      : link_(link), options_(options), events_(events) {}

  void probe(uint8_t id) {
    uint8_t data[2] = {};
    const LinkResult result =
        link_.ReadRegisters(data, id, kReadHoldingRegisters, kProbeRegister, 1);
    if (result.bytesAfterReply || result.outcome == LinkOutcome::kCrcError) {
      answers_[id] = Answer::kShared;
      result_.sharedIds.push_back(id);
      if (events_.shared) events_.shared(id, sharedAddressText(id));
    } else if (result.ok()) {
      answers_[id] = Answer::kDevice;
      waiting_.push_back(id);
    } else {
      answers_[id] = Answer::kSilent;
    }
  }

  // Asks the version of each device found whose version partner's fate is
  // now known (or never will be, outside the range). `all`: the scan is over.
  void settle(bool all) {
    std::vector<uint8_t> later;
    for (uint8_t id : waiting_) {
      const Answer partner = answerOf(versionPartner(id));
      if (partner == Answer::kUnknown && !all && inRange(versionPartner(id))) {
        later.push_back(id);
        continue;
      }
      report(id, partner != Answer::kDevice && partner != Answer::kShared);
    }
    waiting_.swap(later);
  }

  // Devices found whose version was not asked before a cancel.
  void reportUnasked() {
    for (uint8_t id : waiting_) report(id, false);
    waiting_.clear();
  }

  BusScanResult& result() { return result_; }

 private:
  Answer answerOf(uint8_t id) const {
    const auto it = answers_.find(id);
    return it == answers_.end() ? Answer::kUnknown : it->second;
  }
  bool inRange(uint8_t id) const {
    return id != 0 && id >= options_.firstId && id <= options_.lastId;
  }

  void report(uint8_t id, bool askVersion) {
    FoundDevice device;
    device.id = id;
    if (askVersion) {
      device.versionAsked = true;
      std::string text;
      if (link_.ReadVersion(id, text).ok()) {
        VersionParts parts = splitVersionText(text);
        device.firmware = std::move(parts.firmware);
        device.model = std::move(parts.model);
      }
    }
    if (events_.found) events_.found(device);
    result_.devices.push_back(std::move(device));
  }

  RtuLink& link_;
  const BusScanOptions& options_;
  const BusScanEvents& events_;
  BusScanResult result_;
  std::map<uint8_t, Answer> answers_;
  std::vector<uint8_t> waiting_;  // found, version not yet asked
};

// Puts the link back as the scan found it, however the scan ends.
class LinkSettings {
 public:
  LinkSettings(RtuLink& link, std::chrono::milliseconds timeout)
      : link_(link), timeout_(link.ReadTimeoutMs()) {
    link_.SetReadTimeoutMs(static_cast<int32_t>(timeout.count()));
    link_.ListenPastReplies(true);
  }
  ~LinkSettings() {
    link_.ListenPastReplies(false);
    link_.SetReadTimeoutMs(timeout_);
  }
  LinkSettings(const LinkSettings&) = delete;
  LinkSettings& operator=(const LinkSettings&) = delete;

 private:
  RtuLink& link_;
  int32_t timeout_;
};

}  // namespace

std::string sharedAddressText(uint8_t id) {
  return "id " + std::to_string(id) + ": two devices may share this address";
}

BusScanResult scanBus(RtuLink& link, const BusScanOptions& options, const BusScanEvents& events,
                      const std::atomic<bool>* cancel) {
  if (options.firstId < kFirstSlaveId || options.lastId > kLastSlaveId ||
      options.firstId > options.lastId) {
    return {.error = "ids must lie within 1 to 247, the first not above the last"};
  }
  if (options.timeout < kMinScanTimeout) {
    return {.error =
                "the time-out must be at least " + std::to_string(kMinScanTimeout.count()) + " ms"};
  }
  if (!link.IsOpen()) return {.error = "the port is not open"};

  Scan scan(link, options, events);
  BusScanResult& result = scan.result();
  result.total = options.lastId - options.firstId + 1;
  {
    LinkSettings probing(link, options.timeout);
    for (int id = options.firstId; id <= options.lastId; ++id) {
      if (cancel && cancel->load()) {
        result.cancelled = true;
        break;
      }
      scan.probe(static_cast<uint8_t>(id));
      ++result.asked;
      if (events.progress && !events.progress(result.asked, result.total)) {
        result.cancelled = true;
        break;
      }
      link.SetReadTimeoutMs(static_cast<int32_t>(kVersionTimeout.count()));
      scan.settle(false);
      link.SetReadTimeoutMs(static_cast<int32_t>(options.timeout.count()));
    }
    link.SetReadTimeoutMs(static_cast<int32_t>(kVersionTimeout.count()));
    if (result.cancelled) {
      scan.reportUnasked();
    } else {
      scan.settle(true);
    }
  }
  std::sort(result.devices.begin(), result.devices.end(),
            [](const FoundDevice& a, const FoundDevice& b) { return a.id < b.id; });
  std::sort(result.sharedIds.begin(), result.sharedIds.end());
  return std::move(result);
}

}  // namespace zol
