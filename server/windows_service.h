// zol-server as a Windows service: registered with the Service Control
// Manager to start with the machine, run by it with "--service", stopped by
// it through the same closing steps as Ctrl+C.
#pragma once

#include <string>
#include <vector>

namespace zol {

// Registers the running program as the automatic service "zol-server" whose
// command line adds `arguments` (the other options given) and starts it.
// 0, or 1 with a message on standard error (not an administrator, say).
int installService(const std::vector<std::string>& arguments);

// Stops the service, waiting for its closing steps, and removes it.
int uninstallService();

// Stops the service, waiting for its closing steps (the installer, before it
// replaces the program): 0 when it ran and has stopped, 3 when it was not
// installed or not running, 1 with a message when it would not stop.
int stopService();

// Hands the process to the Service Control Manager, which runs the server
// with `arguments` until it asks it to stop; the exit code.
int runAsService(const std::vector<std::string>& arguments);

// True inside runAsService: no console, no browser.
bool runningAsService();

// Asks the server to close, with the log line that says why (the service's
// stop; the console's handler).
void requestClosing(const std::string& why);

}  // namespace zol
