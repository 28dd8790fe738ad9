/*
 * Backs the parameter-file interface with DeviceState. Export and preview work on the record last
 * decoded for a device, and startApply hands the differences to a single worker thread.
 * applyState_ is shared between that worker and callers: the progress callback, the final results
 * and applyState() all use it under mutex_. worker_ is joined before a new apply starts and in
 * stop(), so at most one apply thread exists.
 */
#include "params/service.h"

#include <chrono>

#include "base/latin1.h"
#include "params/file_reader.h"

namespace zol {
namespace {

// Given by every entry point when decodedRecord has no record for the device.
constexpr const char* kNotReadYet =
    "The device has not been read whole yet: wait until the readings come, then try again";

// lineKey marks the differences whose write depends on the LineKeys a caller passes to startApply.
TransferDifference differenceOf(const SettingChange& change) {
  return {std::string(change.row->key), change.set, change.deviceValue, change.fileValue,
          isLineKey(change.row->key)};
}

}  // namespace

ParameterService::ParameterService(DeviceState& state, ApplyTimings timings)
    : state_(state), timings_(timings) {}

ParameterService::~ParameterService() {
  stop();
}

// After a join the thread is no longer joinable, so later calls do nothing.
void ParameterService::stop() {
  if (worker_.joinable()) worker_.join();
}

bool ParameterService::exportFile(std::string& name, std::string& text, std::string& message,
                                  uint8_t device) {
  const std::optional<DATA_ZOL> record = state_.decodedRecord(device);
  if (!record) {
    message = kNotReadYet;
    return false;
  }
  const auto now = std::chrono::system_clock::now();
  // Device 0 names the default device, whose file carries the status's slave id; for example,
  // device 0 with slaveId 12 gives id 12.
  const uint8_t id = device != 0 ? device : state_.status().slaveId;
  // Without setDeviceNames, an empty name is passed.
  name = parameterFileName(record->model, id, now, deviceName_ ? deviceName_(id) : std::string());
  text = parameterFileText(parameterFileOf(*record, utcTimestamp(now)));
  return true;
}

TransferPreview ParameterService::preview(std::string_view text, uint8_t device) {
  TransferPreview preview;
  ParameterFile file;
  // A refused file returns with problems only; models, saved and differences stay empty.
  if (!readParameterFile(text, file, preview.problems)) return preview;
  const std::optional<DATA_ZOL> record = state_.decodedRecord(device);
  if (!record) {
    preview.problems.push_back(kNotReadYet);
    return preview;
  }
  preview.fileModel = file.model;
  preview.deviceModel = latin1ToUtf8(record->model);
  preview.saved = file.saved;
  for (const SettingChange& change : parameterDifferences(file, *record)) {
    preview.differences.push_back(differenceOf(change));
  }
  return preview;
}

bool ParameterService::startApply(std::string_view text, const LineKeys& include,
                                  std::string& message, bool& busy, uint8_t device) {
  // Cleared first, so that only the running-apply case reports busy.
  busy = false;
  ParameterFile file;
  std::vector<std::string> problems;
  // The file is checked before the lock, so a bad file is refused with its problems even while an
  // apply runs.
  if (!readParameterFile(text, file, problems)) {
    message = "The file was refused, nothing was written:";
    for (const std::string& problem : problems) message += "\n" + problem;
    return false;
  }
  // Held until the thread is started, so two callers cannot both see running as false.
  std::lock_guard lock(mutex_);
  if (applyState_.running) {
    busy = true;
    message = "Settings from a file are being written already; wait until that ends";
    return false;
  }
  // The differences from the device as it is now, which may have changed since the check.
  const std::optional<DATA_ZOL> record = state_.decodedRecord(device);
  if (!record) {
    message = kNotReadYet;
    return false;
  }
  // The worker clears running just before its lambda ends, so this join waits only briefly.
  // Assigning over a joinable std::thread would call std::terminate.
  if (worker_.joinable()) worker_.join();  // the last apply has ended
  std::vector<SettingChange> changes = parameterDifferences(file, *record);
  // Drops the results, summary and finished flag of the previous apply.
  applyState_ = TransferState{};
  applyState_.running = true;
  applyState_.total = 0;
  for (const SettingChange& change : changes) {
    // Adds what include.writes gives for each key, so line keys left out do not count toward
    // total.
    applyState_.total += include.writes(change.row->key);
  }
  // include is captured by value and changes are moved in. The capture of this relies on the
  // destructor joining the thread.
  worker_ = std::thread([this, include, device, changes = std::move(changes)] {
    const ApplyReport report = applySettingChanges(
        state_, changes, include, timings_,
        [this](const ApplyProgress& progress) {
          std::lock_guard lock(mutex_);
          applyState_.done = progress.done;
          applyState_.total = progress.total;
          applyState_.readingBack = progress.readingBack;
        },
        device);
    // Results, summary and flags change under one lock, so a reader never sees finished alongside
    // partial results.
    std::lock_guard lock(mutex_);
    for (const AppliedChange& result : report.results) {
      applyState_.results.push_back({differenceOf(result.change), applyOutcomeName(result.outcome),
                                     result.readBack, result.shown, result.reason});
    }
    applyState_.summary = report.summary();
    applyState_.running = false;
    applyState_.readingBack = false;
    applyState_.finished = true;
  });
  return true;
}

// Returns a copy made under the lock, safe to read while the worker goes on.
TransferState ParameterService::applyState() const {
  std::lock_guard lock(mutex_);
  return applyState_;
}

}  // namespace zol
