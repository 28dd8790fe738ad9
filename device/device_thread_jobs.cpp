// The device thread's jobs on the whole line (line_job.h), run between two
// rounds: a scan of a range of ids, and the commissioning of a new device
// from its factory address. Also the check before any address is written:
// an address another device answers is never given.
#include <algorithm>
#include <string>

#include "device/bus_scan.h"
#include "device/device_thread.h"

namespace zol {
namespace {

std::string idText(int id) {
  return std::to_string(id);
}

}  // namespace

// Swaps the sweep's time-out in for a single one-register holding read, then puts the link's
// previous time-out back, so the polling time-out survives the probe. The result is returned as it
// came, whatever its outcome.
LinkResult TModbus::probe(uint8_t id) {
  const int32_t timeout = link_->ReadTimeoutMs();
  link_->SetReadTimeoutMs(static_cast<int32_t>(config_.sweepTimeout.count()));
  uint8_t bytes[2] = {};
  const LinkResult result = link_->ReadRegisters(bytes, id, kReadHoldingRegisters, 1000, 1);
  link_->SetReadTimeoutMs(timeout);
  return result;
}

// Only a time-out or a port error means nobody is there, so an exception reply or a frame that
// fails its checks still marks the id as in use.
bool TModbus::idAnswers(uint8_t id) {
  const LinkResult result = probe(id);
  // Garbage or a refusal is someone answering too.
  return result.outcome != LinkOutcome::kTimeout && result.outcome != LinkOutcome::kPortError;
}

// The binary search relies on others_ being sorted and free of duplicates, which setLineDevices
// ensures each time it replaces the list.
bool TModbus::onThisLine(uint8_t id) const {
  return id == slaveId_ || std::binary_search(others_.begin(), others_.end(), id);
}

// Only the low byte of the written value is an address: 0x0105 is checked as 5. The device's own
// address, or a value outside the slave-id range, returns empty without asking the line. Otherwise
// a probe goes out on the line unless the id is already polled.
std::string TModbus::addressTakenBy(uint8_t device, int32_t written) {
  const int id = written & 0xFF;
  if (id == device || id < kFirstSlaveId || id > kLastSlaveId) return {};
  if (onThisLine(static_cast<uint8_t>(id)) || idAnswers(static_cast<uint8_t>(id))) {
    return "Address " + idText(id) + " is another device's on the line; nothing was written";
  }
  return {};
}

// Jobs run only while polling on an open port that is not reconnecting. Both paths leave the
// report with running false, so the window never waits on a job that was refused.
void TModbus::runLineJob(const LineJobRequest& job) {
  const bool polling = startCopy_ == 1 && devicePortOpen_ && !reconnecting_;
  if (!polling) {
    state_.updateLineJob([](LineJobReport& r) {
      r.running = false;
      r.outcome = "No line is polled now; nothing was done";
    });
    return;
  }
  if (job.kind == LineJobKind::kScan) {
    runScanJob(job);
  } else {
    runCommissionJob(job);
  }
  state_.updateLineJob([](LineJobReport& r) { r.running = false; });
}

// The progress callback beats the watchdog, publishes asked/total, and returns false once a cancel
// is seen, which stops scanBus. Devices found before a cancel still join the line.
void TModbus::runScanJob(const LineJobRequest& job) {
  BusScanOptions options;
  options.firstId = job.firstId;
  options.lastId = job.lastId;
  options.timeout = job.timeout;
  BusScanEvents events;
  events.progress = [&](int asked, int total) {
    state_.beat();
    state_.updateLineJob([&](LineJobReport& r) {
      r.done = asked;
      r.total = total;
    });
    return !state_.lineJobCancelled();
  };
  events.found = [&](const FoundDevice& found) {
    const std::string line =
        "id " + idText(found.id) + ": " +
        (found.model.empty() ? std::string("model unknown") : found.model + " " + found.firmware);
    state_.updateLineJob([&](LineJobReport& r) {
      r.lines.push_back(line);
      r.found.push_back(found.id);
    });
  };
  events.shared = [&](uint8_t, const std::string& text) {
    state_.updateLineJob([&](LineJobReport& r) { r.lines.push_back(text); });
  };
  const BusScanResult result = scanBus(*link_, options, events);
  addFoundDevices(result.devices);
  // An error from scanBus takes the place of the count; otherwise, for example, "2 device(s) found
  // before the scan was cancelled".
  const std::string outcome = !result.error.empty()
                                  ? result.error
                                  : std::to_string(result.devices.size()) + " device(s) found" +
                                        (result.cancelled ? " before the scan was cancelled" : "");
  events_.logLine(outcome);
  state_.updateLineJob([&](LineJobReport& r) {
    r.cancelled = result.cancelled;
    r.succeeded = result.error.empty();
    r.outcome = outcome;
  });
}

void TModbus::runCommissionJob(const LineJobRequest& job) {
  // Every refusal and the final outcome go through here, so each is both logged and shown in the
  // job's report.
  const auto end = [&](bool succeeded, const std::string& outcome) {
    events_.logLine(outcome);
    state_.updateLineJob([&](LineJobReport& r) {
      r.succeeded = succeeded;
      r.outcome = outcome;
    });
  };
  const uint8_t factory = job.factoryId;
  // The new device may already be polled at its factory address (a scan
  // found it there), but the default device is moved on its own page.
  if (factory == slaveId_) {
    end(false, "Address " + idText(factory) +
                   " is the default device's: change its address on its own page; nothing "
                   "was written");
    return;
  }
  // The id to give: the one asked for, or the lowest that nobody uses.
  uint8_t target = job.newId;
  if (target == 0) {
    // Ids already on the line and the factory address are skipped without a probe. A cancel breaks
    // off with target still 0, which ends the job through the no-free-address branch.
    for (int id = kFirstSlaveId; id <= kLastSlaveId && target == 0; ++id) {
      if (id == factory || onThisLine(static_cast<uint8_t>(id))) continue;
      if (state_.lineJobCancelled()) break;
      state_.beat();
      if (!idAnswers(static_cast<uint8_t>(id))) target = static_cast<uint8_t>(id);
    }
    if (target == 0) {
      end(false, "No free address is left on the line; nothing was written");
      return;
    }
  } else if (target == factory) {
    end(false, "The new address is the factory address; nothing was written");
    return;
  } else if (onThisLine(target) || idAnswers(target)) {
    end(false,
        "Address " + idText(target) + " is another device's on the line; nothing was written");
    return;
  }
  // At the factory address, silence means no new device. Any other failure, such as a garbled
  // frame, is taken as several devices answering at once, so no address is written.
  const LinkResult atFactory = probe(factory);
  if (atFactory.outcome == LinkOutcome::kTimeout || atFactory.outcome == LinkOutcome::kPortError) {
    end(false, "No device answers at the factory address " + idText(factory) +
                   ": is the new device connected?");
    return;
  }
  if (!atFactory.ok()) {
    end(false, sharedAddressText(factory) +
                   ": connect the new devices one at a time; nothing "
                   "was written");
    return;
  }
  // The write goes to the factory address and is counted in the write row of the line's health.
  const LinkResult written = link_->WriteSingleRegister(factory, kAddressRegister, target);
  countOutcome(LineHealth::kWriteRow, written);
  if (!written.ok()) {
    end(false, "The device at " + idText(factory) + " did not take its new address (" +
                   (written.outcome == LinkOutcome::kTimeout ? "no answer" : "a bad answer") + ")");
    return;
  }
  // A device that echoed the write but is silent at the new id keeps its old one until power-up,
  // so the line's list is left unchanged.
  if (!idAnswers(target)) {
    end(false, "Address " + idText(target) +
                   " written; the device takes it at its next power-up: switch it off and on, "
                   "then scan the line");
    return;
  }
  // The factory id is replaced by the new one. setLineDevices re-sorts the list, gives the new id
  // a fresh image and queues its version request.
  std::vector<uint8_t> others = others_;
  std::erase(others, factory);
  others.push_back(target);
  setLineDevices(std::move(others));
  state_.updateLineJob([&](LineJobReport& r) { r.found.push_back(target); });
  end(true, "The device at " + idText(factory) + " answers at " + idText(target) +
                " now; ready for the next");
}

}  // namespace zol
