#include "cli/device_session.h"

#include <algorithm>
#include <thread>

#include "device/serial_ports.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;

// The search of one port covers every id at the search's time-out each, plus
// the reopen and two version reads.
std::chrono::milliseconds searchWait(const DeviceSessionOptions& o) {
  const int ids = o.id != 0 ? 1 : kLastSlaveId - kFirstSlaveId + 1;
  const DeviceTimings& t = o.device.timings;
  return std::chrono::milliseconds(ids * (2 * t.searchTimeoutMs + 10) + 4 * t.pollTimeoutMs) +
         t.beforeReopen + t.beforeVersion + std::chrono::seconds(5);
}

}  // namespace

DeviceSession::DeviceSession(DeviceSessionOptions options) : options_(std::move(options)) {
  state_.setSerialParameters(options_.line);
  DeviceThreadConfig config = options_.device;
  // The search is short per id so that 247 ids go by fast; one known id may
  // take as long to answer as any read.
  if (options_.id != 0) {
    config.timings.searchTimeoutMs =
        std::max(config.timings.searchTimeoutMs, config.timings.pollTimeoutMs);
    options_.device.timings.searchTimeoutMs = config.timings.searchTimeoutMs;
  }
  config.extraPorts = options_.ports;
  if (!options_.ports.empty()) {
    config.enumeratePorts = [] { return std::vector<std::string>{}; };
  } else if (!config.enumeratePorts) {
    config.enumeratePorts = [] { return listSerialPorts(); };
  }
  modbus_ = std::make_unique<TModbus>(state_, static_cast<DeviceEvents&>(*this), std::move(config));
}

DeviceSession::~DeviceSession() {
  modbus_->stop();
}

void DeviceSession::portFound(const std::string& name) {
  std::lock_guard lock(mutex_);
  found_.push_back(name);
}

void DeviceSession::portScanEnded() {
  std::lock_guard lock(mutex_);
  scanEnded_ = true;
}

bool DeviceSession::waitForState(const std::vector<DeviceThreadState>& states,
                                 Clock::time_point deadline) {
  // The thread tells its state only through the status; a short look now and
  // then costs nothing beside a serial line.
  for (;;) {
    const DeviceThreadState now = state_.status().state;
    for (const DeviceThreadState wanted : states) {
      if (now == wanted) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool DeviceSession::connect(std::string& error) {
  modbus_->start();
  const DeviceTimings& t = options_.device.timings;
  const auto scanDeadline = Clock::now() + t.beforeScan + t.afterScan + std::chrono::seconds(30);
  if (!waitForState({DeviceThreadState::kWaitingForSearch, DeviceThreadState::kEnded},
                    scanDeadline)) {
    error = "the serial ports could not be scanned in time";
    return false;
  }
  std::vector<std::string> ports;
  {
    std::lock_guard lock(mutex_);
    ports = found_;
  }
  if (ports.empty()) {
    error = options_.ports.empty() ? "no serial port found"
                                   : "the port " + options_.ports.front() + " cannot be opened";
    return false;
  }
  for (const std::string& port : ports) {
    SearchRequest search;
    search.portName = port;
    search.line = options_.line;
    if (options_.id != 0) search.firstId = search.lastId = options_.id;
    search.startWhenFound = true;
    const uint64_t decodesBefore = state_.lastDecode().count;
    // The thread sits idle between searches; the state of the search before
    // must not be read as this one's.
    state_.setThreadState(DeviceThreadState::kWaitingForSearch);
    state_.requestSearch(search);
    // The request is taken first; only then does the state say anything about it.
    const auto deadline = Clock::now() + searchWait(options_);
    while (state_.requestPending() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!waitForState({DeviceThreadState::kPolling, DeviceThreadState::kEnded}, deadline) ||
        state_.status().state != DeviceThreadState::kPolling) {
      continue;
    }
    const auto readDeadline = Clock::now() + options_.firstReadWait;
    uint64_t after = decodesBefore;
    while (const auto mark = state_.waitForDecode(after, readDeadline)) {
      if (mark->complete) return true;
      after = mark->count;
      state_.requestPoll();
    }
    error = "the device on " + port + " did not answer every read";
    return false;
  }
  error = options_.id != 0 ? "no device with Modbus ID " + std::to_string(options_.id) +
                                 " answered on " + (ports.size() == 1 ? ports.front() : "any port")
                           : "no device answered on " +
                                 (ports.size() == 1 ? ports.front() : std::string("any port"));
  return false;
}

uint8_t DeviceSession::slaveId() const {
  return state_.status().slaveId;
}

std::string DeviceSession::portName() const {
  return state_.status().portName;
}

}  // namespace zol
