// What zol-server does differently on each system: how it is asked to close
// (signals on Linux; Ctrl+C, Ctrl+Break, the console's closing, logoff and
// the service's stop on Windows), whether it shows the site in a browser,
// where the device thread looks for a re-plugged adapter, and how it runs
// unattended (systemd's readiness and watchdog; the Windows service's log).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/core.h"
#include "device/device_thread.h"

namespace zol {

// Called before any thread starts: takes over the requests to close.
void prepareClosingRequests();

// Blocks until closing is asked for; the log line that says why.
std::string waitForClosingRequest();

// The closing steps have run: whoever asked for them may let the process end.
void closingDone();

// Opens the site in the user's browser where the system has one to open
// (Windows); false when it was to be opened and could not be.
bool showSite(const std::string& address);

// The device thread's places for a lost adapter on this system.
void adaptDeviceConfig(DeviceThreadConfig& device);

// Where the log goes when nobody reads standard output: the Windows service's
// file beside the settings file (then `core` echoes nothing); none elsewhere,
// where systemd's journal takes standard output.
std::unique_ptr<CoreListener> unattendedLog(const std::filesystem::path& settingsFile,
                                            CoreOptions& core);

// The site listens and the device thread runs: systemd is told, and its
// watchdog fed from now on while both make progress.
void serviceReady(Core& program);

// Closing begins: systemd is told; the watchdog stops.
void serviceStopping();

}  // namespace zol
