// The program without its face: the shared device state, the device thread,
// the HTTP server with the site's console, the settings file, the log, the
// one-second timer that shows errors and opens the browser, and the closing
// steps. The window and zol-server are faces on it: they call its few
// operations and listen to what it reports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/device_key.h"
#include "core/auto_connect.h"
#include "core/event_log.h"
#include "device/device_events.h"
#include "device/device_state.h"
#include "device/device_thread.h"
#include "device/line_health.h"
#include "history/history_store.h"
#include "link/frame_trace.h"
#include "settings/device_name_book.h"
#include "settings/mqtt_settings.h"
#include "web/console.h"

namespace zol {

class HttpServer;
class MqttClient;
class ParameterService;
class SettingsPassword;
struct WebServerConfig;

struct CoreOptions {
  uint16_t httpPort = 80;
  // The site over HTTPS as well; 0: not. [Web] HttpsPort in the settings
  // file replaces it unless `httpsPortFixed` (given on the command line).
  uint16_t httpsPort = 0;
  bool httpsPortFixed = false;
  // What [Web] RequireHttps means when the settings file does not say.
  bool requireHttpsByDefault = false;
  std::filesystem::path settingsFile;  // read at construction
  std::filesystem::path webFolder;     // empty: "Web" beside the program
  // Search every port and start polling without being asked, and search
  // again when no device answers (zol-server).
  bool autoConnect = false;
  uint8_t onlyId = 0;  // 0: search ids 1 to 247
  bool echoLogToStdout = true;
  // Opens the local site after Start; false when no browser could be opened
  // (then the log gives the address to open by hand). None: no browser is opened.
  std::function<bool(const std::string& address)> openBrowser;
  // The device thread's ports, pauses and link (tests shorten and replace them).
  DeviceThreadConfig device;
  // The history database; empty: no history is kept.
  std::filesystem::path historyFile;
  std::chrono::milliseconds closeWait{2000};
  std::chrono::milliseconds retryPause{5000};
};

// What a face hears. Calls come from any of the program's threads, one at a
// time and in the order things happened; a listener must not call back into
// the core from inside them (post the change to its own thread instead).
// Its logLine hears every line of the log, the device thread's and the core's own.
class CoreListener : public DeviceEvents {
 public:
  // The serial parameters changed (from the site or the window).
  virtual void serialParametersChanged(const LineParameters&) {}
};

struct TickResult {
  bool errorShown = false;  // an error was logged and the readings set to 9999
  bool browserOpened = false;
};

class Core : private DeviceEvents, public Console {
 public:
  // Reads the settings file; nothing runs yet.
  explicit Core(CoreOptions options);
  ~Core() override;  // closes at once when close() was not called
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Listeners are added before startUp().
  void subscribe(CoreListener& listener);

  // Starts the HTTP server and, when it runs, the device thread. False and a
  // message when the server cannot start: then the device thread does not
  // start either. `ownTimer`: the core ticks itself (no face with a timer).
  bool startUp(std::string& error, bool ownTimer);

  // One tick of the one-second timer: a reported error is logged, the
  // readings become 9999 and a pending browser launch is cancelled;
  // otherwise a pending browser launch happens.
  TickResult tick();

  // --- what the buttons do ---
  // With the line in effect; `preferredId` (not 0) is asked before the others.
  void requestSearch(const std::string& portName, uint8_t preferredId = 0);
  void requestStart(bool openBrowser);  // logs "Start <site> ....", starts polling
  // The serial parameters for the next search: stored in the settings file.
  bool changeSerialParameters(const LineParameters& line, std::string& error);
  LineParameters serialParameters() const;

  // --- closing ---
  // 9999 readings while the server still answers; the device thread winds down.
  void beginClose();
  // Stops the server, then the device thread. Idempotent.
  void finishClose();
  // Both, with the wait between them.
  void close();
  // How long the server goes on answering between the two.
  std::chrono::milliseconds closeWait() const { return options_.closeWait; }

  std::string localSiteAddress() const;
  DeviceState& state() { return state_; }
  bool serverRunning() const;
  bool deviceThreadStarted() const { return modbus_ != nullptr; }
  uint16_t httpPort() const;  // the port bound; 0 when not running
  // The HTTPS port asked for (settings file or options); 0: none.
  uint16_t httpsPort() const { return httpsPort_; }
  const std::filesystem::path& settingsFile() const { return options_.settingsFile; }
  // The history's writer; none without a history file.
  HistoryStore* history() { return history_.get(); }
  LineHealth& lineHealth() { return lineHealth_; }

  // --- the site's console ---
  ConsoleView view() const override;
  std::vector<LogEntry> logAfter(uint64_t after, size_t limit) const override;
  bool rescan(std::string& message) override;
  bool setSerialParameters(const LineParameters& line, std::string& message) override;
  bool search(const std::string& portName, uint8_t id, std::string& message) override;
  bool cancelSearch(std::string& message) override;
  bool start(std::string& message) override;
  bool stop(std::string& message) override;

  // Adds a line of the core's own to the log.
  void log(const std::string& line);
  // Logs what was wrong in the settings file, once; startUp does it too.
  void logSettingsProblems();

 private:
  // --- the device thread's events: kept for the console, passed on ---
  void logLine(const std::string& line) override;
  void serialLabel(const std::string& text) override;
  void portScanStarted() override;
  void portFound(const std::string& name) override;
  void portScanEnded() override;
  void portRenamed(const std::string& name) override;
  void searchStarted() override;
  void deviceFound(uint8_t id) override;
  void progressRange(int minimum, int maximum) override;
  void progress(int value) override;
  void searchEnabled(bool enabled) override;
  void startEnabled(bool enabled) override;

  template <typename Change, typename Tell>
  void report(Change change, Tell tell);
  void runTimer();
  void keepReadings(const DATA_ZOL& record, uint8_t id);
  // A device of the line other than the default one answers now.
  bool anotherDeviceAnswers() const;
  // The device whose readings are kept now, and the one the site's history shows.
  void noteHistoryDevice(const DeviceKey& device);
  DeviceKey historyDevice() const;
  // Returns the line that tells the HTTPS address, to log once the server runs.
  std::string prepareHttps(WebServerConfig& web);
  void autoStep();
  SearchRequest searchRequestFor(const std::string& portName, uint8_t id) const;

  CoreOptions options_;
  DeviceState state_;
  std::vector<std::string> settingsProblems_;  // logged once, when a face is listening
  std::string passwordHash_;
  std::unique_ptr<SettingsPassword> passwordFile_;  // the server re-reads the hash through it
  EventLog log_;
  HistoryRetention retention_;
  // Outlive the server and the device thread, which both hold them.
  LineHealth lineHealth_;
  FrameTrace frameTrace_;
  std::unique_ptr<HistoryStore> history_;
  mutable std::mutex historyDeviceMutex_;
  std::optional<DeviceKey> historyDevice_;        // none before the first reading kept
  std::unique_ptr<ParameterService> parameters_;  // the site's parameter files
  std::unique_ptr<DeviceNameBook> deviceNames_;   // the server's: the devices' names
  std::unique_ptr<HttpServer> server_;
  bool metrics_ = true;
  uint16_t httpsPort_ = 0;
  bool requireHttps_ = false;
  std::filesystem::path certFile_;  // as the settings file says; empty: the generated pair
  std::filesystem::path keyFile_;
  MqttSettings mqttSettings_;
  std::unique_ptr<MqttClient> mqtt_;
  std::unique_ptr<TModbus> modbus_;
  std::vector<CoreListener*> listeners_;

  // Guards the view and orders the reports to the listeners. Recursive: a
  // listener that acts on a report at once, on the thread that reported it,
  // may lead to another report.
  mutable std::recursive_mutex eventMutex_;
  ConsoleView view_;

  std::mutex requestMutex_;  // the browser request and the automatic search
  bool browserRequest_ = false;
  AutoConnect autoConnect_;

  std::mutex timerMutex_;
  std::condition_variable timerWake_;
  bool timerStop_ = false;
  std::thread timer_;
  bool closed_ = false;
};

}  // namespace zol
