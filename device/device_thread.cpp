/*
 * Runs the device thread: Execute scans the ports once, then repeats runTurn until stop is asked,
 * and always closes the port at the end. Each turn takes halt, rescan and search requests from
 * DeviceState, then runs a line job, sends one queued write, or polls. A poll reads each register
 * block, counts each outcome for line health and the heartbeat, tracks silence and the link's
 * state, and stores one decode. A write to the address register is checked first, and a later
 * time-out probes the new address. A lost port switches to reconnecting, which reopens it, if
 * needed under the name its USB identity now has.
 */
#include "device/device_thread.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "device/serial_label.h"
#include "device/serial_ports.h"
#include "device/usb_identity.h"
#include "device/version_text.h"

namespace zol {
namespace {

// Caps the names portsToProbe returns; also the top of the progress range set after the scan.
constexpr size_t kMaxPortsProbed = 256;
// The device search probes each id with holding register 1000 into these bytes.
constexpr size_t kProbeImageOffset = 50;

// The ids a search asks, in order: the preferred one first.
std::vector<uint8_t> idsToProbe(const SearchRequest& request) {
  // The range is clamped to the valid ids. For example, with 0..300 and preferred 5 the order is
  // 5, then kFirstSlaveId..kLastSlaveId without 5. A preferred id outside the range is not probed,
  // and firstId above lastId gives an empty list.
  const int firstId = std::max<int>(request.firstId, kFirstSlaveId);
  const int lastId = std::min<int>(request.lastId, kLastSlaveId);
  const int preferred = request.preferredId;
  std::vector<uint8_t> ids;
  if (preferred >= firstId && preferred <= lastId) ids.push_back(static_cast<uint8_t>(preferred));
  for (int id = firstId; id <= lastId; ++id) {
    if (id != preferred) ids.push_back(static_cast<uint8_t>(id));
  }
  return ids;
}

constexpr const char* kCheckConnection =
    "Please check the device connection\r\nand restart the program";

// "/dev/ttyUSB0" -> "ttyUSB0", for the sysfs lookup; empty for other names.
std::string ttyNameOf(const std::string& portName, const std::string& devDir) {
  const std::filesystem::path path(portName);
  if (path.parent_path() != std::filesystem::path(devDir)) return {};
  return path.filename().string();
}

}  // namespace

TModbus::TModbus(DeviceState& state, DeviceEvents& events, DeviceThreadConfig config)
    : state_(state), events_(events), config_(std::move(config)) {
  // makeLink lets a caller supply the link; without it a real RtuLink is used.
  link_ = config_.makeLink ? config_.makeLink() : std::make_unique<RtuLink>();
  if (config_.trace) link_->TraceInto(*config_.trace);
  if (!config_.enumeratePorts) {
    // The default enumerator captures its own copy of devDir.
    config_.enumeratePorts = [dir = config_.devDir] { return listSerialPorts(dir); };
  }
}

TModbus::~TModbus() {
  stop();
}

void TModbus::start() {
  // No second thread is started while one runs, and none after it finished, because finished_
  // stays true.
  if (thread_.joinable() || finished_) return;
  thread_ = std::thread([this] { Execute(); });
}

bool TModbus::finished() const {
  return finished_.load(std::memory_order_acquire);
}

void TModbus::stop() {
  state_.requestStop();
  // A thread cannot join itself, so stop called from the device thread only requests the stop.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // Closed after the join, so the thread is no longer using the link when it closes.
  if (link_ && link_->IsOpen()) link_->ClosePort();
}

void TModbus::Execute() {
  state_.pause(config_.timings.beforeScan);
  scanPorts();
  while (runTurn()) {
  }
  // The port never outlives the thread, whichever way it ended.
  if (link_->IsOpen()) link_->ClosePort();
  state_.noteNoDevice();
  state_.setThreadState(DeviceThreadState::kEnded);
  // The release store pairs with the acquire load in finished(), so a caller that sees true also
  // sees the state written before it.
  finished_.store(true, std::memory_order_release);
}

void TModbus::reportError() {
  state_.ReportError(errorText_);
}

void TModbus::countOutcome(size_t row, const LinkResult& result) {
  // Beating on every outcome keeps the watchdog's heartbeat moving through long runs of reads.
  state_.beat();
  if (config_.health) config_.health->count(row, result.outcome, result.replyTime);
}

void TModbus::scanPorts() {
  const DeviceTimings& t = config_.timings;
  if (state_.stopRequested()) return;
  state_.noteNoDevice();
  state_.setThreadState(DeviceThreadState::kScanning);
  events_.serialLabel("Searching...");
  events_.logLine("Search for communication ports...");
  events_.portScanStarted();

  const std::vector<std::string> names =
      portsToProbe(config_.extraPorts, config_.enumeratePorts(), kMaxPortsProbed);
  int found = 0;
  // n counts from 1, so each progress report is the number of ports already tried.
  for (size_t n = 1; n <= names.size(); ++n) {
    state_.beat();
    if (state_.stopRequested()) return;
    const std::string& name = names[n - 1];
    // A port counts as found when it opens with the scan's fixed parameters. It is held for
    // holdFoundPort and then closed, because the search opens it again itself.
    if (link_->OpenPort(name, 9600, 0, 0, 8, t.scanTimeoutMs) == kLinkOk && link_->IsOpen()) {
      state_.pause(t.holdFoundPort);
      link_->ClosePort();
      events_.portFound(name);
      ++found;
    }
    state_.pause(t.afterEachPort);
    events_.progress(static_cast<int>(n));
  }

  state_.pause(t.afterScan);
  // A stop during the last pause leaves without reporting a result.
  if (state_.stopRequested()) return;
  events_.portScanEnded();
  events_.progressRange(1, static_cast<int>(kMaxPortsProbed));
  events_.progress(1);
  events_.serialLabel(serialLabel(state_.serialParameters()));
  events_.logLine(std::to_string(found) + " port(s) found");
  // With no port found, an empty error text is reported and the thread stays ended until a rescan
  // is asked for.
  if (found == 0) {
    events_.logLine(kCheckConnection);
    errorText_.clear();
    reportError();
    state_.setThreadState(DeviceThreadState::kEnded);
    return;
  }
  events_.logLine("Select the correct port of the connected\r\ndevice and press 'Search' button");
  events_.searchEnabled(true);
  state_.setThreadState(DeviceThreadState::kWaitingForSearch);
}

bool TModbus::runTurn() {
  state_.beat();
  if (state_.stopRequested()) return false;

  if (state_.takeHalt()) halt();
  // Rescan halts first, so no port is open while the ports are scanned.
  if (state_.takeRescan()) {
    halt();
    scanPorts();
  }
  std::optional<SearchRequest> search;
  // The start flag stays set in DeviceState, so startCopy_ keeps Start in effect turn after turn.
  state_.TakeSearchAndStart(search, startCopy_);
  bool pollAtOnce = false;
  if (search) {
    // A failed search leaves the port closed and the state ended. With startWhenFound,
    // requestStart makes the flag stick for later turns, and pollAtOnce skips this turn's pause so
    // the first poll follows the search directly.
    if (!deviceSearch(*search)) {
      endSearch();
    } else if (search->startWhenFound) {
      state_.requestStart();
      startCopy_ = 1;
      pollAtOnce = true;
    }
  }
  // The state shows polling only once Start was given, the device's port is open, and no reconnect
  // is under way.
  if (startCopy_ == 1 && !reconnecting_ && devicePortOpen_) {
    state_.setThreadState(DeviceThreadState::kPolling);
  }

  // A queued write or request cuts the pause short, except while the port is
  // away: then the writes stay queued until it is back.
  if (reconnecting_) {
    state_.pause(config_.timings.turnPause);
  } else if (!pollAtOnce) {
    pauseBetweenRounds(config_.timings.turnPause);
  }
  if (state_.stopRequested()) return false;
  // Taken whatever happens next, so that a request made while nothing polls
  // does not keep the pause short.
  state_.takePollRequest();
  // A failed reopen ends the turn; the next turn tries again after turnPause.
  if (reconnecting_ && !tryReconnect()) return true;
  // A line job takes the whole turn: no write or poll runs in it.
  if (std::optional<LineJobRequest> job = state_.takeLineJob()) {
    runLineJob(*job);
    return true;
  }

  std::optional<WriteRequest> write = state_.TakeWriteRequest();
  // A queued write is sent in place of this turn's poll, whether or not Start was given.
  if (startCopy_ == 1 && devicePortOpen_ && !write) {
    poll();
  } else if (write) {
    writeRegister(*write, false);
  }
  return true;
}

void TModbus::halt() {
  // The line's other devices are dropped, the port is closed, and the counters and link status are
  // reset. When the thread is already ended or waiting for Search, the buttons and the log are
  // left as they are.
  setLineDevices({});
  const bool wasOpen = link_->IsOpen();
  if (wasOpen) link_->ClosePort();
  devicePortOpen_ = false;
  reconnecting_ = false;
  startCopy_ = 0;
  silentPolls_ = 0;
  state_.setSilentPolls(0);
  state_.noteNoDevice();
  const DeviceThreadState now = state_.status().state;
  if (now == DeviceThreadState::kEnded || now == DeviceThreadState::kWaitingForSearch) return;
  events_.startEnabled(false);
  events_.searchEnabled(true);
  events_.logLine("Stopped: port closed");
  state_.setThreadState(DeviceThreadState::kWaitingForSearch);
}

// A search that found nothing leaves no port open; only a new request goes on.
void TModbus::endSearch() {
  if (link_->IsOpen()) link_->ClosePort();
  devicePortOpen_ = false;
  state_.noteNoDevice();
  state_.setThreadState(DeviceThreadState::kEnded);
}

// Uses portName_ and line_ as deviceSearch set them, or as tryReconnect renamed the port.
bool TModbus::openDevicePort(int32_t readTimeoutMs) {
  return link_->OpenPort(portName_, line_.baudRate, line_.parityCode, line_.stopBitsCode,
                         line_.dataBits, readTimeoutMs) == kLinkOk;
}

bool TModbus::deviceSearch(const SearchRequest& request) {
  const DeviceTimings& t = config_.timings;
  state_.setThreadState(DeviceThreadState::kSearching);
  portName_ = request.portName;
  line_ = request.line;
  // A second search starts from a closed port rather than failing on its own.
  if (link_->IsOpen()) link_->ClosePort();
  devicePortOpen_ = false;
  reconnecting_ = false;
  silentPolls_ = 0;
  // Any pending address move of the previous device is forgotten.
  otherAddress_.reset();
  otherAskedInVain_ = false;
  state_.setSilentPolls(0);
  setLineDevices({});
  state_.noteNoDevice();

  // The search opens the port with the search time-out; after a find, the port is reopened with
  // the poll time-out.
  if (!openDevicePort(t.searchTimeoutMs)) {
    errorText_ = "Error open port !!!";
    reportError();
    return false;
  }
  events_.logLine("Search for connected devices...");
  events_.searchStarted();
  events_.progressRange(1, kLastSlaveId);
  events_.progress(0);
  int found = 0;
  // Each id gets one holding-register read. The first id that answers ok ends the loop, so found
  // is never above 1.
  for (const uint8_t id : idsToProbe(request)) {
    state_.beat();
    if (state_.stopRequested()) return false;
    // A cancel is checked before each id. It clears errorText_ but reports no error.
    if (state_.takeSearchCancel()) {
      state_.setProbingId(0);
      events_.progress(0);
      events_.logLine("Search cancelled");
      events_.searchEnabled(true);
      errorText_.clear();
      return false;
    }
    state_.setProbingId(id);
    if (link_->ReadRegisters(&image_[kProbeImageOffset], id, kReadHoldingRegisters, 1000, 1).ok()) {
      events_.deviceFound(id);
      slaveId_ = id;
      found = 1;
      break;
    }
    events_.progress(id);
  }
  state_.setProbingId(0);
  events_.progress(0);
  // With no device found, Search is disabled and the empty error text is handed to the window.
  if (found == 0) {
    events_.logLine(kCheckConnection);
    events_.searchEnabled(false);
    errorText_.clear();
    reportError();
    return false;
  }
  events_.logLine(std::to_string(found) + " device(s) found");

  link_->ClosePort();
  state_.pause(t.beforeReopen);
  if (state_.stopRequested()) return false;
  if (!openDevicePort(t.pollTimeoutMs)) {
    errorText_ = "Error open port !!!";
    reportError();
    return false;
  }

  state_.pause(t.beforeVersion);
  if (state_.stopRequested()) return false;
  // The first answer after opening is not trusted; the second one decides.
  std::string version;
  // This first read is counted for line health; its result and text are otherwise discarded.
  countOutcome(LineHealth::kVersionRow, link_->ReadVersion(slaveId_, version));
  version.clear();
  const LinkResult versionResult = link_->ReadVersion(slaveId_, version);
  countOutcome(LineHealth::kVersionRow, versionResult);
  if (!versionResult.ok()) {
    events_.searchEnabled(false);
    errorText_ = "Error read device version !!!";
    reportError();
    return false;
  }
  events_.logLine(version);
  VersionParts parts = splitVersionText(version);
  // The version text's firmware and model parts go into the record.
  state_.updateRecord([&](DATA_ZOL& r) {
    r.firmware = std::move(parts.firmware);
    r.model = std::move(parts.model);
  });

  events_.logLine("\r\"\"\"\"Press 'Start' button for setting device");
  events_.searchEnabled(false);
  events_.startEnabled(true);

  devicePortOpen_ = true;
  // Kept for tryReconnect. ttyNameOf gives an empty name for a port outside devDir.
  usbIdentity_ = usbIdentity(config_.sysfsRoot, ttyNameOf(portName_, config_.devDir));
  state_.setLink(portName_, slaveId_, line_);
  // The other devices polled are the configured lineIds followed by the ids kept for this port
  // name.
  std::vector<uint8_t> others = config_.lineIds;
  if (config_.keptIds) {
    const std::vector<uint8_t> kept = config_.keptIds(portName_);
    others.insert(others.end(), kept.begin(), kept.end());
  }
  setLineDevices(std::move(others));
  sweepNext_ = 0;
  // The sweep restarts from its first entry, due now.
  nextSweepAt_ = std::chrono::steady_clock::now();
  state_.setThreadState(DeviceThreadState::kWaitingForStart);
  return true;
}

void TModbus::poll() {
  // With other devices on the line, pollLine does the whole poll.
  if (!others_.empty()) {
    pollLine();
    return;
  }
  std::vector<int> failed;
  bool readingsFresh = true;
  // A silent device with a pending address move costs one more time-out a
  // turn, not one a block.
  bool otherAsked = false;
  for (size_t i = 0; i < kRegisterBlocks.size(); ++i) {
    const RegisterBlock& block = kRegisterBlocks[i];
    if (state_.stopRequested()) return;
    // Set before each block, so reportError on failure names the block that failed.
    errorText_ = block.failureMessage;
    const auto read = [&](uint8_t id) {
      return link_->ReadRegisters(&image_[block.imageOffset], id, block.functionCode,
                                  block.firstRegister, block.count);
    };
    LinkResult result = read(slaveId_);
    countOutcome(i, result);
    // On a time-out with a pending move, the other address is asked once per turn; each later
    // block is only read at slaveId_.
    if (result.outcome == LinkOutcome::kTimeout && otherAddress_ && !otherAsked) {
      otherAsked = true;
      result = askOtherAddress(i, result, read);
    } else if (result.ok() && otherAskedInVain_) {
      otherAskedInVain_ = false;
      events_.logLine("Device address still " + std::to_string(slaveId_));
    }
    // The turn ends here: no noteTurn and no decode for a turn whose port vanished.
    if (result.portVanished && devicePortOpen_) {
      enterReconnecting();
      return;
    }
    // A refusal or a garbled reply is still the device speaking.
    const bool spoke =
        result.outcome != LinkOutcome::kTimeout && result.outcome != LinkOutcome::kPortError;
    if (state_.noteRead(spoke)) events_.logLine("The device answers again");
    if (!result.ok()) {
      // Any failed block that holds readings makes noteTurn not keep the readings of this turn's
      // decode.
      if (holdsReadings(i)) readingsFresh = false;
      failed.push_back(static_cast<int>(i));
      reportError();
    }
  }
  const bool everyBlockRead = failed.empty();
  // This counts turns in which every block failed, and any block read resets it. For example, with
  // 4 blocks all failing three turns in a row it is 3; a turn that reads one block sets it to 0.
  silentPolls_ = failed.size() == kRegisterBlocks.size() ? silentPolls_ + 1 : 0;
  state_.setSilentPolls(silentPolls_);
  state_.noteTurn(std::move(failed), readingsFresh);

  // A write queued during the poll goes out first, and this turn's decode is skipped.
  if (std::optional<WriteRequest> write = state_.TakeWriteRequest()) {
    writeRegister(*write, true);
    return;
  }
  // Once closing has begun the record keeps the 9999 readings the window set.
  std::optional<DATA_ZOL> fresh;
  // storeDecode's callback runs under the lock, so the record is only copied there. freshReadings
  // is called after storeDecode returns, outside the lock.
  const bool wantCopy = readingsFresh && config_.freshReadings != nullptr;
  state_.storeDecode(
      [&](DATA_ZOL& record) {
        DecodeDeviceData(image_, record);
        if (wantCopy) fresh = record;
      },
      everyBlockRead);
  if (fresh) config_.freshReadings(*fresh, slaveId_);
}

void TModbus::writeRegister(const WriteRequest& write, bool polling) {
  const auto send = [&](uint8_t id) {
    return link_->WriteSingleRegister(id, write.registerNumber, write.value);
  };
  // Two devices at one address would silence both: an address another
  // device answers is never written.
  if (write.registerNumber == kAddressRegister) {
    // device 0 means the default device, whose id is slaveId_.
    const uint8_t device = write.device != 0 ? write.device : slaveId_;
    // A non-empty text from addressTakenBy fails the write without sending it, with that text as
    // the reason.
    if (const std::string taken = addressTakenBy(device, write.value); !taken.empty()) {
      state_.finishWrite(write, false, taken);
      state_.ReportError(taken, write.device);
      return;
    }
  }
  // A write to another device of the line goes straight to its id, with no probing of another
  // address.
  if (write.device != 0 && write.device != slaveId_) {
    const LinkResult result = send(write.device);
    countOutcome(LineHealth::kWriteRow, result);
    // The device is marked as written to and its read blocks are forgotten, whether or not the
    // write succeeds.
    plan_.wrote(write.device);
    blocksRead_[write.device].reset();
    if (result.ok()) {
      state_.finishWrite(write, true);
      if (write.registerNumber == kAddressRegister) {
        noteOtherAddressWritten(write.device, write.value);
      }
      return;
    }
    errorText_ = "Error write " + std::to_string(static_cast<uint32_t>(write.registerNumber)) +
                 " register !!!";
    state_.finishWrite(write, false, errorText_);
    state_.ReportError(errorText_, write.device);
    if (devicePortOpen_ && result.portVanished) enterReconnecting();
    return;
  }
  // The default device is marked before sending, so even a failed write makes its blocks count as
  // unread.
  plan_.wrote(slaveId_);
  blocksRead_[slaveId_].reset();
  LinkResult result = send(slaveId_);
  countOutcome(LineHealth::kWriteRow, result);
  // The device did not hear it at the old address: it may be at the new one.
  if (result.outcome == LinkOutcome::kTimeout && otherAddress_) {
    result = askOtherAddress(LineHealth::kWriteRow, result, send);
  }
  if (result.ok()) {
    state_.finishWrite(write, true);
    if (write.registerNumber == kAddressRegister) noteAddressWritten(write.value);
    return;
  }
  // The message names the register when the write was sent from within a poll; otherwise it is
  // generic.
  errorText_ = polling
                   ? "Error write " + std::to_string(static_cast<uint32_t>(write.registerNumber)) +
                         " register !!!"
                   : "Error write register !!!";
  state_.finishWrite(write, false, errorText_);
  reportError();
  if (devicePortOpen_ && result.portVanished) enterReconnecting();
}

void TModbus::noteAddressWritten(int32_t written) {
  // The device takes the register's low byte as its address.
  const int id = written & 0xFF;
  // An id outside the valid range is ignored, so any pending move stays. Writing the current id
  // cancels a pending move.
  if (id < kFirstSlaveId || id > kLastSlaveId) return;
  otherAskedInVain_ = false;
  if (id == slaveId_) {
    otherAddress_.reset();
  } else {
    otherAddress_ = static_cast<uint8_t>(id);
  }
}

LinkResult TModbus::askOtherAddress(size_t row, const LinkResult& silent,
                                    const std::function<LinkResult(uint8_t id)>& ask) {
  // Callers make sure otherAddress_ is set before calling.
  const LinkResult result = ask(*otherAddress_);
  countOutcome(row, result);
  // Only a reply that names the other id is the device there.
  const bool answered = result.ok() || result.outcome == LinkOutcome::kException;
  if (!answered) {
    otherAskedInVain_ = true;
    // A vain ask returns the original silent result, unless the port vanished, so the caller still
    // sees the vanish and reconnects.
    return result.portVanished ? result : silent;
  }
  // An answer adopts the new id and updates the link the status shows.
  slaveId_ = *otherAddress_;
  otherAddress_.reset();
  otherAskedInVain_ = false;
  state_.setLink(portName_, slaveId_, line_);
  events_.logLine("Device address changed to " + std::to_string(slaveId_));
  return result;
}

void TModbus::enterReconnecting() {
  state_.notePortLost();
  errorText_ = "Port lost, reconnecting !!!";
  reportError();
  link_->ClosePort();
  reconnecting_ = true;
  const DeviceThreadState now = state_.status().state;
  // Saved only on the first loss, so a loss during reconnecting does not overwrite it with
  // kReconnecting.
  if (now != DeviceThreadState::kReconnecting) stateBeforeLoss_ = now;
  state_.setThreadState(DeviceThreadState::kReconnecting);
}

bool TModbus::tryReconnect() {
  const int32_t timeout = config_.timings.pollTimeoutMs;
  // The same name is tried first. The renamed port is kept only if it opens; otherwise the old
  // name is restored for the next try.
  bool open = openDevicePort(timeout);
  if (!open && usbIdentity_) {
    // A USB adapter often comes back under the next free name.
    if (const auto tty = findTtyByUsbIdentity(config_.sysfsRoot, *usbIdentity_)) {
      const std::string renamed = (std::filesystem::path(config_.devDir) / *tty).string();
      if (renamed != portName_) {
        const std::string previous = std::exchange(portName_, renamed);
        open = openDevicePort(timeout);
        if (open) {
          events_.portRenamed(portName_);
        } else {
          portName_ = previous;
        }
      }
    }
  }
  if (!open) return false;
  reconnecting_ = false;
  // The state from before the loss is restored, so polling resumes only if it was polling before.
  state_.notePortBack();
  state_.setLink(portName_, slaveId_, line_);
  state_.setThreadState(stateBeforeLoss_);
  events_.logLine("Port reconnected");
  return true;
}

}  // namespace zol
