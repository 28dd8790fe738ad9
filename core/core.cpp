/*
 * Core reads the stored settings when it is built. startUp then creates the web server, the
 * optional MQTT client and history store, the Modbus device thread, and a timer thread for
 * auto-connect and ticks. The device thread's events come in through the DeviceEvents methods.
 * Each one changes view_ and tells every subscribed listener through report, under eventMutex_.
 * Closing has two halves: beginClose stops the device state and the timer. finishClose joins the
 * timer, then stops MQTT, the server, the parameter service, the device thread and the history, in
 * that order.
 */
#include "core/core.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "auth/request_guard.h"
#include "base/unix_time.h"
#include "device/serial_label.h"
#include "device/serial_ports.h"
#include "mqtt/client.h"
#include "params/service.h"
#include "settings/device_names.h"
#include "settings/settings_file.h"
#include "settings/settings_password.h"
#include "tls/site_certificate.h"
#include "web/http_server.h"

namespace zol {

namespace {

// tick runs about once per period; the timer loop wakes every kAutoPeriod and calls tick only once
// this period has passed.
constexpr auto kTimerPeriod = std::chrono::milliseconds(1000);
// The automatic search looks at the device thread this often, so that it
// starts polling soon after the device is found.
constexpr auto kAutoPeriod = std::chrono::milliseconds(50);

}  // namespace

// Problems found while reading the settings are kept in settingsProblems_ and logged only by
// startUp, so listeners subscribed in between receive them.
Core::Core(CoreOptions options) : options_(std::move(options)), autoConnect_(options_.retryPause) {
  view_.autoConnect = options_.autoConnect;
  passwordFile_ = std::make_unique<SettingsPassword>(
      options_.settingsFile, [this](const std::string& line) { log(line); });
  const StoredSettings stored = readSettings(options_.settingsFile, settingsProblems_);
  state_.setSerialParameters(stored.line);
  view_.line = stored.line;
  passwordHash_ = stored.passwordHash;
  metrics_ = stored.metrics;
  // A fixed option port wins; otherwise the stored port, with the option as the default. E.g.
  // stored 8443 with httpsPortFixed false gives 8443.
  httpsPort_ =
      options_.httpsPortFixed ? options_.httpsPort : stored.httpsPort.value_or(options_.httpsPort);
  requireHttps_ = stored.requireHttps.value_or(options_.requireHttpsByDefault);
  certFile_ = stored.certFile;
  keyFile_ = stored.keyFile;
  mqttSettings_ = stored.mqtt;
  retention_.rawDays = stored.historyRawDays;
  retention_.minuteDays = stored.historyMinuteDays;
  passwordFile_->setStartHash(passwordHash_);
}

// Without close, the destructor still stops the device state and runs finishClose, but skips the
// closeWait pause.
Core::~Core() {
  if (!closed_) {
    state_.requestStop();
    finishClose();
  }
}

void Core::subscribe(CoreListener& listener) {
  std::lock_guard lock(eventMutex_);
  listeners_.push_back(&listener);
}

// The view change and every listener call happen under one lock, so listeners hear events in the
// order view_ takes them.
template <typename Change, typename Tell>
void Core::report(Change change, Tell tell) {
  std::lock_guard lock(eventMutex_);
  change(view_);
  for (CoreListener* listener : listeners_) tell(*listener);
}

// The line is appended to log_ under the report lock, and also echoed to stdout through
// withLineBreaks when echoLogToStdout is set.
void Core::log(const std::string& line) {
  report(
      [&](ConsoleView&) {
        log_.append(line);
        if (options_.echoLogToStdout) {
          const std::string text = withLineBreaks(line);
          std::fwrite(text.data(), 1, text.size(), stdout);
          std::fputc('\n', stdout);
          std::fflush(stdout);
        }
      },
      [&](CoreListener& l) { l.logLine(line); });
}

void Core::logSettingsProblems() {
  // std::exchange empties the list first, so each problem is logged once even if startUp runs
  // again.
  for (const std::string& problem : std::exchange(settingsProblems_, {})) log(problem);
}

bool Core::startUp(std::string& error, bool ownTimer) {
  logSettingsProblems();

  WebServerConfig web;
  web.port = options_.httpPort;
  web.webFolder = options_.webFolder;
  web.passwordHash = passwordHash_;
  web.passwordFile = passwordFile_.get();
  web.console = this;
  web.metrics = metrics_;
  web.requireHttps = requireHttps_;
  web.log = [this](const std::string& line) { log(line); };
  // prepareHttps fills the HTTPS fields of web and returns a line that is logged only after the
  // server has bound the port.
  const std::string httpsLine = prepareHttps(web);
  web.health = &lineHealth_;
  web.trace = &frameTrace_;
  if (!options_.historyFile.empty()) {
    web.history = HistoryAccess{options_.historyFile, retention_.rawDays};
    web.history->device = [this] { return historyDevice(); };
  }
  parameters_ = std::make_unique<ParameterService>(state_);
  web.transfer = parameters_.get();
  if (options_.autoConnect) {
    std::vector<std::string> problems;
    deviceNames_ = std::make_unique<DeviceNameBook>(options_.settingsFile, problems);
    for (const std::string& problem : problems) log(problem);
    web.deviceNames = deviceNames_.get();
    // Names are looked up by the port in use and the given id, so the same id on another line has
    // its own name.
    parameters_->setDeviceNames([this](uint8_t id) {
      return deviceNames_->get(DeviceKey{state_.status().portName, id}).name;
    });
  }
  auto server = std::make_unique<HttpServer>(state_, std::move(web));
  // On failure server_ stays null, so serverRunning is false and MQTT, history and the device
  // thread are not started.
  if (!server->start(error)) return false;
  server_ = std::move(server);
  // A port that could not be bound has been logged by the server instead.
  if (!httpsLine.empty() && server_->httpsPort() != 0) log(httpsLine);
  if (mqttSettings_.enabled) {
    mqtt_ = std::make_unique<MqttClient>(
        mqttSettings_, MqttSources{state_, &lineHealth_, deviceNames_.get(), localMachineName()},
        [this](const std::string& line) { log(line); });
    mqtt_->start();
  }

  DeviceThreadConfig device = options_.device;
  // The server polls the devices named in the settings file on their line;
  // the window keeps to the device its Search found.
  if (options_.autoConnect)
    device.keptIds = [file = options_.settingsFile](const std::string& port) {
      std::vector<std::string> problems;
      std::vector<uint8_t> ids;
      for (const auto& [key, names] : readDeviceNames(file, problems)) {
        if (key.line == port) ids.push_back(key.id);
      }
      return ids;
    };
  device.health = &lineHealth_;
  device.trace = &frameTrace_;
  if (!options_.historyFile.empty()) {
    HistoryStoreConfig store;
    store.file = options_.historyFile;
    store.retention = retention_;
    store.log = [this](const std::string& line) { log(line); };
    history_ = std::make_unique<HistoryStore>(std::move(store));
    history_->start();
    // Readings reach keepReadings only when a history file is set, the only case in which history_
    // exists.
    device.freshReadings = [this](const DATA_ZOL& record, uint8_t id) { keepReadings(record, id); };
  }
  DeviceEvents& events = *this;
  modbus_ = std::make_unique<TModbus>(state_, events, std::move(device));
  modbus_->start();
  // The timer thread runs when the caller wants it to drive tick, or when auto-connect needs
  // autoStep about every 50 ms.
  if (ownTimer || options_.autoConnect) {
    timer_ = std::thread([this, ownTimer] {
      auto nextTick = std::chrono::steady_clock::now() + kTimerPeriod;
      std::unique_lock lock(timerMutex_);
      while (!timerStop_) {
        // The wait ends early once timerStop_ is set and notified. The lock is released around
        // autoStep and tick, so beginClose can set the flag meanwhile.
        timerWake_.wait_for(lock, kAutoPeriod, [this] { return timerStop_; });
        if (timerStop_) break;
        lock.unlock();
        autoStep();
        if (ownTimer && std::chrono::steady_clock::now() >= nextTick) {
          // nextTick moves by one period per tick rather than from now, so ticks keep to the grid
          // set when the thread started.
          nextTick += kTimerPeriod;
          tick();
        }
        lock.lock();
      }
    });
  }
  return true;
}

// Finds or makes the certificate; without one the site is served over HTTP
// alone, with a line saying why.
std::string Core::prepareHttps(WebServerConfig& web) {
  // Port 0 leaves HTTPS off without any log line.
  if (httpsPort_ == 0) return {};
  SiteCertificate certificate;
  std::string error;
  if (!prepareSiteCertificate(
          options_.settingsFile, certFile_, keyFile_,
          [this](const std::string& line) { log(line); }, certificate, error)) {
    log("HTTPS is off: " + error);
    return {};
  }
  web.httpsPort = httpsPort_;
  web.certFile = certificate.certFile;
  web.keyFile = certificate.keyFile;
  web.generatedCertificateFolder = options_.settingsFile.parent_path();
  const std::string address = httpsPort_ == 443
                                  ? "https://localhost/"
                                  : "https://localhost:" + std::to_string(httpsPort_) + "/";
  return "HTTPS at " + address + " with the certificate " + certificate.certFile.string() +
         ", SHA-256 fingerprint " + certificate.fingerprint;
}

// On the device thread: hands the readings over without waiting.
void Core::keepReadings(const DATA_ZOL& record, uint8_t id) {
  // A record carrying kErrorReading in temperature or humidity adds nothing to the history.
  if (record.temperature == kErrorReading || record.humidity == kErrorReading) return;
  // Any text other than exactly ON or OFF counts as unused.
  auto relay = [](const std::string& state) {
    return state == "ON"    ? RelayState::kOn
           : state == "OFF" ? RelayState::kOff
                            : RelayState::kUnused;
  };
  Reading reading;
  reading.timeMs = unixMsNow();
  reading.temperature = record.temperature;
  reading.humidity = record.humidity;
  reading.relay1 = relay(record.stateRe1);
  reading.relay2 = relay(record.stateRe2);
  // The device thread set the link it polls before this decode.
  const DeviceStatus status = state_.status();
  reading.device = DeviceKey{status.portName, id};
  // Only the polled id becomes the history's current device; other ids on the line are still
  // stored under their own key.
  if (id == status.slaveId) noteHistoryDevice(reading.device);
  history_->add(reading);
}

void Core::noteHistoryDevice(const DeviceKey& device) {
  std::lock_guard lock(historyDeviceMutex_);
  if (historyDevice_ == device) return;
  // The first device of the run is the default: the readings kept before
  // the history knew devices become its own, before its first is written.
  if (!historyDevice_) history_->adoptDefaultDevice(device);
  historyDevice_ = device;
}

// Before any reading has been kept, the result is a default DeviceKey.
DeviceKey Core::historyDevice() const {
  std::lock_guard lock(historyDeviceMutex_);
  return historyDevice_.value_or(DeviceKey{});
}

TickResult Core::tick() {
  TickResult result;
  std::string errorText;
  // An error cancels a pending browser request, is logged and sets the error readings; nothing
  // else happens in this tick.
  if (state_.takeError(errorText)) {
    {
      std::lock_guard lock(requestMutex_);
      browserRequest_ = false;
    }
    log(errorText);
    state_.setErrorReadings();
    result.errorShown = true;
    return result;
  }
  bool openBrowser = false;
  {
    std::lock_guard lock(requestMutex_);
    // The flag is read and cleared in one lock, so one request opens at most one browser.
    openBrowser = std::exchange(browserRequest_, false);
  }
  if (openBrowser && options_.openBrowser) {
    const std::string address = localSiteAddress();
    result.browserOpened = options_.openBrowser(address);
    if (!result.browserOpened) log("No web browser could be opened; open " + address + " by hand");
  }
  return result;
}

// Starts at index 1, so the first id of lineDevices is never counted; any later id with a live
// link is enough.
bool Core::anotherDeviceAnswers() const {
  const std::vector<uint8_t> ids = state_.lineDevices();
  for (size_t i = 1; i < ids.size(); ++i) {
    const std::optional<DeviceStatus> other = state_.statusOf(ids[i]);
    if (other && other->link == LinkState::kLive) return true;
  }
  return false;
}

// Status, the pending flag and the ports are each read under their own lock. AutoConnect decides
// under requestMutex_, and its action runs outside every lock.
void Core::autoStep() {
  {
    std::lock_guard lock(eventMutex_);
    if (!view_.autoConnect) return;
  }
  DeviceStatus status = state_.status();
  // The line is searched again only when nothing on it answers: one silent
  // device must not take the others off the line.
  if (status.silentPolls > 0 && anotherDeviceAnswers()) status.silentPolls = 0;
  const bool pending = state_.requestPending();
  std::vector<std::string> ports;
  {
    std::lock_guard lock(eventMutex_);
    ports = view_.ports;
  }
  AutoAction action;
  {
    std::lock_guard lock(requestMutex_);
    action = autoConnect_.step(std::chrono::steady_clock::now(), status, pending, ports);
  }
  if (!action.logLine.empty()) log(action.logLine);
  if (action.kind == AutoAction::kSearch) {
    // The automatic search keeps to onlyId when it is set, and starts polling as soon as a device
    // is found.
    SearchRequest request = searchRequestFor(action.portName, options_.onlyId);
    request.startWhenFound = true;
    state_.requestSearch(std::move(request));
  } else if (action.kind == AutoAction::kRescan) {
    state_.requestRescan();
  }
}

SearchRequest Core::searchRequestFor(const std::string& portName, uint8_t id) const {
  SearchRequest request;
  request.portName = portName;
  request.line = state_.serialParameters();
  // Id 0 leaves every id in range; any other id narrows it to itself, e.g. 5 gives 5 to 5.
  if (id != 0) request.firstId = request.lastId = id;
  return request;
}

// Unlike search, this keeps onlyId's range and leaves auto-connect as it is; it only adds the
// preferred id.
void Core::requestSearch(const std::string& portName, uint8_t preferredId) {
  SearchRequest request = searchRequestFor(portName, options_.onlyId);
  request.preferredId = preferredId;
  state_.requestSearch(std::move(request));
}

void Core::requestStart(bool openBrowser) {
  log("Start " + localSiteAddress() + " ....");
  state_.requestStart();
  if (openBrowser) {
    std::lock_guard lock(requestMutex_);
    browserRequest_ = true;
  }
}

// The new parameters take effect and reach listeners before the file write. A failed write still
// leaves them in use and returns false with error.
bool Core::changeSerialParameters(const LineParameters& line, std::string& error) {
  state_.setSerialParameters(line);
  report([&](ConsoleView& v) { v.line = line; },
         [&](CoreListener& l) { l.serialParametersChanged(line); });
  return writeSerialParameters(options_.settingsFile, line, error);
}

LineParameters Core::serialParameters() const {
  return state_.serialParameters();
}

void Core::beginClose() {
  // Stop first: the device thread winds down, and no decode can replace the
  // 9999 readings that the site shows during the wait.
  state_.requestStop();
  state_.setErrorReadings();
  {
    // Setting the flag under timerMutex_ and then notifying wakes the timer thread out of its 50
    // ms wait.
    std::lock_guard lock(timerMutex_);
    timerStop_ = true;
  }
  timerWake_.notify_all();
}

// closed_ is set first, so the destructor does not run this again. Stopping the timer again here
// lets finishClose run without beginClose.
void Core::finishClose() {
  closed_ = true;
  {
    std::lock_guard lock(timerMutex_);
    timerStop_ = true;
  }
  timerWake_.notify_all();
  if (timer_.joinable()) timer_.join();
  if (mqtt_) mqtt_->stop();  // says "offline" while the state is still there
  if (server_) server_->stop();
  // An apply under way ends at once once the device state is stopping.
  state_.requestStop();
  if (parameters_) parameters_->stop();
  if (modbus_) modbus_->stop();
  // After the device thread: what it handed over last is written too.
  if (history_) history_->stop();
}

void Core::close() {
  beginClose();
  std::this_thread::sleep_for(options_.closeWait);
  finishClose();
}

std::string Core::localSiteAddress() const {
  const uint16_t port = httpPort() != 0 ? httpPort() : options_.httpPort;
  return port == 80 ? "http://localhost/" : "http://localhost:" + std::to_string(port) + "/";
}

bool Core::serverRunning() const {
  return server_ != nullptr;
}

uint16_t Core::httpPort() const {
  return server_ ? server_->port() : 0;
}

// --- the site's console ---

ConsoleView Core::view() const {
  ConsoleView view;
  {
    std::lock_guard lock(eventMutex_);
    view = view_;
  }
  // probing is read from the device state at each call, not kept in view_.
  view.probing = state_.status().probingId;
  return view;
}

std::vector<LogEntry> Core::logAfter(uint64_t after, size_t limit) const {
  return log_.after(after, limit);
}

bool Core::rescan(std::string& message) {
  if (!modbus_) {
    message = "The device thread is not running";
    return false;
  }
  state_.requestRescan();
  return true;
}

bool Core::setSerialParameters(const LineParameters& line, std::string& message) {
  // Only line settings the dialog offers are accepted. The label reaches listeners before the
  // settings change and the file write.
  if (!offeredByDialog(line)) {
    message = "Choose a baud rate, parity, stop bits and data bits from the lists";
    return false;
  }
  const std::string label = zol::serialLabel(line);
  report([&](ConsoleView& v) { v.serialLabel = label; },
         [&](CoreListener& l) { l.serialLabel(label); });
  return changeSerialParameters(line, message);
}

bool Core::search(const std::string& portName, uint8_t id, std::string& message) {
  if (!modbus_) {
    message = "The device thread is not running";
    return false;
  }
  // Only a port of ours: one the last scan found, one named with --port, or
  // the one in use. Any other name is refused alike, whether it exists or not.
  const auto named = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), portName) != names.end();
  };
  // The port in use and the --port names are checked without eventMutex_; the scanned ports and
  // the chosen port are read under it.
  bool ours = named(options_.device.extraPorts) || portName == state_.status().portName;
  {
    std::lock_guard lock(eventMutex_);
    ours = ours || named(view_.ports) || portName == view_.chosenPort;
  }
  if (portName.empty() || !ours) {
    message = "'" + portName +
              "' is not a port found by the last scan nor one named with --port; rescan, or "
              "start the program with --port and its name";
    return false;
  }
  // A port other than the one in use must also pass isSerialDevice; if it does not, false is
  // returned with message as isSerialDevice left it.
  if (portName != state_.status().portName && !isSerialDevice(portName, message)) return false;
  // Whoever searches by hand takes over from the automatic search.
  report([](ConsoleView& v) { v.autoConnect = false; }, [](CoreListener&) {});
  // Whoever searches by hand asks every id; an id typed in is asked first,
  // the others follow in case it was wrong.
  SearchRequest request = searchRequestFor(portName, 0);
  // Id 0 above widens the range to every id even when onlyId is set; the typed id is only asked
  // first.
  request.preferredId = id;
  state_.requestSearch(std::move(request));
  return true;
}

bool Core::cancelSearch(std::string& message) {
  if (state_.requestSearchCancel()) return true;
  message = "No search is under way";
  return false;
}

// Polling already counts as success. Only kWaitingForStart may start, and the Start button is
// disabled before the request.
bool Core::start(std::string& message) {
  const DeviceThreadState now = state_.status().state;
  if (now == DeviceThreadState::kPolling) return true;
  if (now != DeviceThreadState::kWaitingForStart) {
    message = "Search for the device first";
    return false;
  }
  report([](ConsoleView& v) { v.startEnabled = false; },
         [](CoreListener& l) { l.startEnabled(false); });
  requestStart(false);
  return true;
}

// Stopping by hand also turns auto-connect off, so autoStep returns at once and does not search
// again.
bool Core::stop(std::string& message) {
  if (!modbus_) {
    message = "The device thread is not running";
    return false;
  }
  report([](ConsoleView& v) { v.autoConnect = false; }, [](CoreListener&) {});
  state_.requestHalt();
  return true;
}

// --- the device thread's events ---

void Core::logLine(const std::string& line) {
  log(line);
}

void Core::serialLabel(const std::string& text) {
  report([&](ConsoleView& v) { v.serialLabel = text; },
         [&](CoreListener& l) { l.serialLabel(text); });
}

// A new scan empties the port list and the chosen port. portFound adds to the list, and
// portScanEnded picks the first port found, or none.
void Core::portScanStarted() {
  report(
      [](ConsoleView& v) {
        v.ports.clear();
        v.chosenPort.clear();
      },
      [](CoreListener& l) { l.portScanStarted(); });
}

void Core::portFound(const std::string& name) {
  report([&](ConsoleView& v) { v.ports.push_back(name); },
         [&](CoreListener& l) { l.portFound(name); });
}

void Core::portScanEnded() {
  report([](ConsoleView& v) { v.chosenPort = v.ports.empty() ? "" : v.ports.front(); },
         [](CoreListener& l) { l.portScanEnded(); });
}

void Core::portRenamed(const std::string& name) {
  report([&](ConsoleView& v) { v.chosenPort = name; },
         [&](CoreListener& l) { l.portRenamed(name); });
}

void Core::searchStarted() {
  report([](ConsoleView& v) { v.ids.clear(); }, [](CoreListener& l) { l.searchStarted(); });
}

void Core::deviceFound(uint8_t id) {
  report([&](ConsoleView& v) { v.ids.push_back(id); }, [&](CoreListener& l) { l.deviceFound(id); });
}

// A maximum below the minimum is raised to it, e.g. 10 to 5 becomes 10 to 10. The current progress
// is clamped into the new range, while listeners receive the raw values.
void Core::progressRange(int minimum, int maximum) {
  report(
      [&](ConsoleView& v) {
        v.progressMin = minimum;
        v.progressMax = std::max(minimum, maximum);
        v.progress = std::clamp(v.progress, v.progressMin, v.progressMax);
      },
      [&](CoreListener& l) { l.progressRange(minimum, maximum); });
}

// The view clamps the value, e.g. 120 within 0 to 100 shows 100, while listeners get the value as
// given.
void Core::progress(int value) {
  report([&](ConsoleView& v) { v.progress = std::clamp(value, v.progressMin, v.progressMax); },
         [&](CoreListener& l) { l.progress(value); });
}

void Core::searchEnabled(bool enabled) {
  report([&](ConsoleView& v) { v.searchEnabled = enabled; },
         [&](CoreListener& l) { l.searchEnabled(enabled); });
}

void Core::startEnabled(bool enabled) {
  report([&](ConsoleView& v) { v.startEnabled = enabled; },
         [&](CoreListener& l) { l.startEnabled(enabled); });
}

}  // namespace zol
