// What zol-server does differently on each system: how it is asked to close
// (signals on Linux; Ctrl+C, Ctrl+Break, the console's closing, logoff and
// the service's stop on Windows), whether it shows the site in a browser,
// and where the device thread looks for a re-plugged adapter.
#pragma once

#include <string>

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

}  // namespace zol
