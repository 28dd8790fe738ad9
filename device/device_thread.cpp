#include "device/device_thread.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "device/serial_ports.h"
#include "device/usb_identity.h"
#include "device/version_text.h"

namespace zol {
namespace {

constexpr size_t kMaxPortsProbed = 256;
constexpr int kLastSlaveId = 247;
// The device search probes each id with holding register 1000 into these bytes.
constexpr size_t kProbeImageOffset = 50;

constexpr const char* kCheckConnection =
    "Please check the device connection\r\nand restart the program";

// "/dev/ttyUSB0" -> "ttyUSB0", for the sysfs lookup; empty for other names.
std::string ttyNameOf(const std::string& portName, const std::string& devDir) {
  const std::filesystem::path path(portName);
  if (path.parent_path() != std::filesystem::path(devDir)) return {};
  return path.filename().string();
}

}  // namespace

TModbus::TModbus(DeviceState& state, DeviceHost& host, DeviceThreadConfig config)
    : state_(state), host_(host), config_(std::move(config)) {
  link_ = config_.makeLink ? config_.makeLink() : std::make_unique<RtuLink>();
  if (!config_.enumeratePorts) {
    config_.enumeratePorts = [dir = config_.devDir] { return listSerialPorts(dir); };
  }
}

TModbus::~TModbus() {
  stop();
}

void TModbus::start() {
  if (thread_.joinable() || finished_) return;
  thread_ = std::thread([this] { Execute(); });
}

void TModbus::requestStop() {
  state_.requestStop();
}

bool TModbus::finished() const {
  return finished_.load(std::memory_order_acquire);
}

void TModbus::stop() {
  state_.requestStop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  if (link_ && link_->IsOpen()) link_->ClosePort();
}

void TModbus::Execute() {
  state_.setThreadState(DeviceThreadState::kScanning);
  if (scanPorts()) {
    while (runTurn()) {
    }
  }
  // The port never outlives the thread, whichever way it ended.
  if (link_->IsOpen()) link_->ClosePort();
  state_.setThreadState(DeviceThreadState::kEnded);
  finished_.store(true, std::memory_order_release);
}

void TModbus::reportError() {
  host_.handOver([this] { state_.ReportError(errorText_); });
}

bool TModbus::scanPorts() {
  const DeviceTimings& t = config_.timings;
  state_.pause(t.beforeScan);
  if (state_.stopRequested()) return false;
  host_.setSerialLabel("Searching...");
  host_.appendLog("Search for communication ports...");

  const std::vector<std::string> names =
      portsToProbe(config_.extraPorts, config_.enumeratePorts(), kMaxPortsProbed);
  for (size_t n = 1; n <= names.size(); ++n) {
    if (state_.stopRequested()) return false;
    const std::string& name = names[n - 1];
    if (link_->OpenPort(name, 9600, 0, 0, 8, t.scanTimeoutMs) == kLinkOk && link_->IsOpen()) {
      state_.pause(t.holdFoundPort);
      link_->ClosePort();
      host_.portBoxAdd(name);
    }
    state_.pause(t.afterEachPort);
    host_.gaugeSetProgress(static_cast<int>(n));
  }

  host_.portBoxSetEditText("");
  state_.pause(t.afterScan);
  if (state_.stopRequested()) return false;
  host_.portBoxSelectFirst();
  host_.gaugeSetRange(1, static_cast<int>(kMaxPortsProbed));
  host_.gaugeSetProgress(1);
  host_.setSerialLabel(host_.serialDialogLabel());
  const int found = host_.portBoxCount();
  host_.appendLog(std::to_string(found) + " port(s) found");
  if (found == 0) {
    host_.appendLog(kCheckConnection);
    reportError();  // the error text is still empty
    return false;
  }
  host_.appendLog("Select the correct port of the connected\r\ndevice and press 'Search' button");
  host_.setSearchEnabled(true);
  state_.setThreadState(DeviceThreadState::kWaitingForSearch);
  return true;
}

bool TModbus::runTurn() {
  if (state_.stopRequested()) return false;

  uint8_t searchCopy = 0;
  host_.handOver([&] { state_.TakeSearchAndStart(searchCopy, startCopy_); });
  if (searchCopy == 1 && !deviceSearch()) return false;
  if (startCopy_ == 1 && !reconnecting_ && devicePortOpen_) {
    state_.setThreadState(DeviceThreadState::kPolling);
  }

  // A queued write cuts the pause short, except while the port is away:
  // then the writes stay queued until it is back.
  if (reconnecting_) {
    state_.pause(config_.timings.turnPause);
  } else {
    state_.waitForWork(config_.timings.turnPause);
  }
  if (state_.stopRequested()) return false;
  if (reconnecting_ && !tryReconnect()) return true;

  std::optional<WriteRequest> write;
  host_.handOver([&] { write = state_.TakeWriteRequest(); });
  if (startCopy_ == 1 && !write) {
    poll();
  } else if (write) {
    writeRegister(*write, false);
  }
  return true;
}

bool TModbus::openDevicePort(int32_t readTimeoutMs) {
  return link_->OpenPort(portName_, line_.baudRate, line_.parityCode, line_.stopBitsCode,
                         line_.dataBits, readTimeoutMs) == kLinkOk;
}

bool TModbus::deviceSearch() {
  const DeviceTimings& t = config_.timings;
  state_.setThreadState(DeviceThreadState::kSearching);
  portName_ = host_.portBoxCurrentText();
  line_ = host_.serialParameters();
  // A second search starts from a closed port rather than failing on its own.
  if (link_->IsOpen()) link_->ClosePort();
  devicePortOpen_ = false;
  reconnecting_ = false;

  if (!openDevicePort(t.searchTimeoutMs)) {
    errorText_ = "Error open port !!!";
    reportError();
    return false;
  }
  host_.appendLog("Search for connected devices...");
  host_.adrBoxClear();
  host_.gaugeSetRange(1, kLastSlaveId);
  host_.gaugeSetProgress(0);
  for (int id = 1; id <= kLastSlaveId; ++id) {
    if (state_.stopRequested()) return false;
    if (link_->ReadRegisters(&image_[kProbeImageOffset], static_cast<uint8_t>(id),
                             kReadHoldingRegisters, 1000, 1) == kLinkOk) {
      host_.adrBoxAdd(std::to_string(id));
      slaveId_ = static_cast<uint8_t>(id);
      break;
    }
    host_.gaugeSetProgress(id);
  }
  host_.adrBoxSelectFirst();
  host_.gaugeSetProgress(0);
  const int found = host_.adrBoxCount();
  if (found == 0) {
    host_.appendLog(kCheckConnection);
    host_.setSearchEnabled(false);
    errorText_.clear();
    reportError();
    return false;
  }
  host_.appendLog(std::to_string(found) + " device(s) found");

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
  link_->ReadVersion(slaveId_, version);
  version.clear();
  if (link_->ReadVersion(slaveId_, version) != kLinkOk) {
    host_.setSearchEnabled(false);
    errorText_ = "Error read device version !!!";
    reportError();
    return false;
  }
  host_.appendLog(version);
  VersionParts parts = splitVersionText(version);
  state_.updateRecord([&](DATA_ZOL& r) {
    r.firmware = std::move(parts.firmware);
    r.model = std::move(parts.model);
  });

  host_.appendLog("\r\"\"\"\"Press 'Start' button for setting device");
  host_.setSearchEnabled(false);
  host_.setStartEnabled(true);

  devicePortOpen_ = true;
  usbIdentity_ = usbIdentity(config_.sysfsRoot, ttyNameOf(portName_, config_.devDir));
  state_.setLink(portName_, slaveId_, line_);
  state_.setThreadState(DeviceThreadState::kWaitingForStart);
  return true;
}

void TModbus::poll() {
  for (const RegisterBlock& block : kRegisterBlocks) {
    if (state_.stopRequested()) return;
    errorText_ = block.failureMessage;
    if (link_->ReadRegisters(&image_[block.imageOffset], slaveId_, block.functionCode,
                             block.firstRegister, block.count) != kLinkOk) {
      if (devicePortOpen_ && link_->PortVanished()) {
        enterReconnecting();
        return;
      }
      reportError();
    }
  }

  std::optional<WriteRequest> write;
  host_.handOver([&] { write = state_.TakeWriteRequest(); });
  if (write) {
    writeRegister(*write, true);
    return;
  }
  // Once closing has begun the record keeps the 9999 readings the window set.
  bool decoded = false;
  host_.handOver([&] {
    if (state_.stopRequested()) return;
    state_.updateRecord([this](DATA_ZOL& record) { DecodeDeviceData(image_, record); });
    decoded = true;
  });
  if (decoded) state_.markDecoded();
}

void TModbus::writeRegister(const WriteRequest& write, bool polling) {
  if (link_->WriteSingleRegister(slaveId_, write.registerNumber, write.value) == kLinkOk) return;
  errorText_ = polling
                   ? "Error write " + std::to_string(static_cast<uint32_t>(write.registerNumber)) +
                         " register !!!"
                   : "Error write register !!!";
  reportError();
  if (devicePortOpen_ && link_->PortVanished()) enterReconnecting();
}

void TModbus::enterReconnecting() {
  errorText_ = "Port lost, reconnecting !!!";
  reportError();
  link_->ClosePort();
  reconnecting_ = true;
  const DeviceThreadState now = state_.status().state;
  if (now != DeviceThreadState::kReconnecting) stateBeforeLoss_ = now;
  state_.setThreadState(DeviceThreadState::kReconnecting);
}

bool TModbus::tryReconnect() {
  const int32_t timeout = config_.timings.pollTimeoutMs;
  bool open = openDevicePort(timeout);
  if (!open && usbIdentity_) {
    // A USB adapter often comes back under the next free name.
    if (const auto tty = findTtyByUsbIdentity(config_.sysfsRoot, *usbIdentity_)) {
      const std::string renamed = (std::filesystem::path(config_.devDir) / *tty).string();
      if (renamed != portName_) {
        const std::string previous = std::exchange(portName_, renamed);
        open = openDevicePort(timeout);
        if (open) {
          host_.portBoxSetEditText(portName_);
        } else {
          portName_ = previous;
        }
      }
    }
  }
  if (!open) return false;
  reconnecting_ = false;
  state_.setLink(portName_, slaveId_, line_);
  state_.setThreadState(stateBeforeLoss_);
  host_.appendLog("Port reconnected");
  return true;
}

}  // namespace zol
