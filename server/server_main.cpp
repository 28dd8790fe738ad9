/*
 * Turns the command line into one of several one-shot commands or the long-running server. Each
 * one-shot path reads the settings file itself, prints its problems to stderr and goes on with
 * what was read. The server path takes over closing requests before any thread starts, builds
 * CoreOptions, starts Core and tells the platform it is ready. It then blocks until asked to
 * close, closes the core and reports closing done, in that order.
 */
#include "server/server_main.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/parameter_command.h"
#include "cli/scan_command.h"
#include "cli/set_password.h"
#include "core/core.h"
#include "device/serial_ports.h"
#include "server/server_platform.h"
#include "settings/settings_file.h"
#include "tls/site_certificate.h"

namespace zol {

namespace {

// Used only when --https-port is absent; httpsPortFixed records whether one was given.
constexpr uint16_t kDefaultHttpsPort = 443;

// Nobody watches the server's first seconds: no pause before the scan, no
// port held open longer than its probe.
DeviceTimings serverTimings() {
  DeviceTimings timings;
  timings.beforeScan = std::chrono::milliseconds(0);
  timings.holdFoundPort = std::chrono::milliseconds(0);
  timings.afterEachPort = std::chrono::milliseconds(0);
  timings.afterScan = std::chrono::milliseconds(0);
  return timings;
}

// --export and --import: the device alone, no site; the serial parameters
// come from the settings file as for the server.
int runFileCommand(const CommandLineOptions& options, const std::filesystem::path& settingsFile) {
  // Settings problems are printed but not fatal; the command runs with the settings readSettings
  // returned.
  std::vector<std::string> problems;
  const StoredSettings stored = readSettings(settingsFile, problems);
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  ParameterCommand command;
  // Export wins when both files are named: exportFile "a" and importFile "b" give kExport with
  // file "a".
  command.kind = options.exportFile.empty() ? ParameterCommand::Kind::kImport
                                            : ParameterCommand::Kind::kExport;
  command.file = options.exportFile.empty() ? options.importFile : options.exportFile;
  command.dryRun = options.dryRun;
  // Without --include-line-keys, the default LineKeys is kept.
  if (options.includeLineKeys) command.lineKeys = LineKeys::all();
  command.ids = options.ids;
  command.wholeLine = options.wholeLine;
  // Without --scan-timeout, the command keeps its own default.
  if (options.scanTimeoutMs)
    command.scanTimeout = std::chrono::milliseconds(*options.scanTimeoutMs);
  command.settingsFile = settingsFile;
  DeviceSessionOptions device;
  device.ports = options.ports;
  device.id = options.id;
  device.line = stored.line;
  device.device.timings = serverTimings();
  return zol::runParameterCommand(command, std::move(device), stdout, stderr);
}

// --scan: the line's devices listed, with the settings file's serial
// parameters; the device thread does not run.
int runScan(const CommandLineOptions& options, const std::filesystem::path& settingsFile) {
  std::vector<std::string> problems;
  const StoredSettings stored = readSettings(settingsFile, problems);
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  ScanCommand command;
  command.ports = options.ports;
  command.line = stored.line;
  if (options.scanTimeoutMs) command.timeout = std::chrono::milliseconds(*options.scanTimeoutMs);
  return runScanCommand(command, stdout, stderr);
}

// --show-certificate: the certificate the site would use, made first when
// the generated one is missing, so that a user can compare a browser's
// warning with a fingerprint that came another way.
int showCertificate(const std::filesystem::path& settingsFile) {
  std::vector<std::string> problems;
  const StoredSettings stored = readSettings(settingsFile, problems);
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  SiteCertificate certificate;
  std::string error;
  const auto log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  // Progress goes to stderr, so stdout holds only the certificate's two lines.
  if (!prepareSiteCertificate(settingsFile, stored.certFile, stored.keyFile, log, certificate,
                              error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("Certificate: %s\nSHA-256 fingerprint: %s\n", certificate.certFile.string().c_str(),
              certificate.fingerprint.c_str());
  return 0;
}

}  // namespace

int runServer(int argc, char** argv) {
  // Used in the error and help texts.
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  CommandLineOptions options;
  std::string error;
  // Exit code 2 marks a bad command line; 1 marks a failed start.
  if (!parseCommandLine(Face::kServer, arguments, options, error)) {
    std::fprintf(stderr, "%s: %s See '%s --help'.\n", name.c_str(), error.c_str(), name.c_str());
    return 2;
  }
  if (options.helpRequested) {
    std::fputs(commandLineHelp(Face::kServer, name).c_str(), stdout);
    return 0;
  }
  const std::filesystem::path settingsFile = options.settingsFile.empty()
                                                 ? defaultSettingsPath()
                                                 : std::filesystem::path(options.settingsFile);
  // These one-shot modes are tried in this order, the first given wins, and each returns before
  // any closing request is taken over or any thread started.
  if (options.setPassword) return setPasswordFromStdin(settingsFile);
  if (options.showCertificate) return showCertificate(settingsFile);
  if (!options.exportFile.empty() || !options.importFile.empty()) {
    return runFileCommand(options, settingsFile);
  }
  if (options.scan) return runScan(options, settingsFile);

  // Must come before Core starts its threads.
  prepareClosingRequests();

  CoreOptions core;
  core.httpPort = options.httpPort;
  core.httpsPort = options.httpsPort.value_or(kDefaultHttpsPort);
  core.httpsPortFixed = options.httpsPort.has_value();
  core.requireHttpsByDefault = options.requireHttps;
  core.settingsFile = settingsFile;
  core.historyFile = historyFileOf(options, settingsFile);
  // The server always looks for the device itself.
  core.autoConnect = true;
  core.onlyId = options.id;
  core.device.extraPorts = options.ports;
  // Every --id after the first is polled beside the device the search finds.
  if (options.ids.size() > 1)
    core.device.lineIds.assign(options.ids.begin() + 1, options.ids.end());
  // The re-scan period comes from --rescan in minutes.
  core.device.sweepEvery = std::chrono::minutes(options.rescanMinutes);
  // Called by the device thread whenever it needs the current serial ports.
  core.device.enumeratePorts = [] { return listSerialPorts(); };
  core.device.timings = serverTimings();
  // Runs after all device fields are set, so the platform adds its places on top of them.
  adaptDeviceConfig(core.device);
  // Declared first: it hears the core's log until the very end.
  const std::unique_ptr<CoreListener> unattended = unattendedLog(settingsFile, core);
  // unattendedLog has already read and may have changed core, which is why it runs before this
  // move. core must not be used after it.
  Core program(std::move(core));
  if (unattended) program.subscribe(*unattended);
  // A failed start is written to stderr and also to the unattended log, where stderr may have no
  // reader.
  if (!program.startUp(error, true)) {
    const std::string message = "Cannot start the web server: " + error;
    std::fprintf(stderr, "%s\n", message.c_str());
    if (unattended) unattended->logLine(message);
    return 1;
  }
  program.log("Configurator ZOL via Modbus RTU: site at " + program.localSiteAddress());
  if (!options.noBrowser && !showSite(program.localSiteAddress())) {
    program.log("No web browser could be opened; open " + program.localSiteAddress() + " by hand");
  }

  // The platform decides here whether the server and device thread are running well enough to
  // report ready.
  serviceReady(program);

  // Blocks; the reason for closing goes into the log.
  program.log(waitForClosingRequest());
  // The platform is told before the core closes, and closingDone comes only after close, so
  // whoever asked to close lets the process end once the core is down.
  serviceStopping();
  program.close();
  closingDone();
  return 0;
}

}  // namespace zol
