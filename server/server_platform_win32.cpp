// Closing on Windows: Ctrl+C, Ctrl+Break, the console's close button, logoff
// and shutdown reach a console control handler, the service's stop reaches
// requestClosing; both wake the main thread, which runs the closing steps.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <mutex>

#include "base/wide_text_win32.h"
#include "server/server_platform.h"
#include "server/service_log.h"
#include "server/windows_service.h"

namespace zol {
namespace {

// Manual-reset events: asked to close; the closing steps have run.
HANDLE closingAsked = nullptr;
HANDLE closingFinished = nullptr;
std::mutex reasonMutex;
std::string reason;

BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      requestClosing("Interrupted: closing");
      return TRUE;
    case CTRL_BREAK_EVENT:
      requestClosing("Interrupted (Ctrl+Break): closing");
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      requestClosing(event == CTRL_CLOSE_EVENT ? "Console closed: closing" : "Terminated: closing");
      // Windows ends the process as soon as this returns (and at the latest
      // after 5 s): let the closing steps run first.
      ::WaitForSingleObject(closingFinished, 4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void requestClosing(const std::string& why) {
  {
    std::lock_guard lock(reasonMutex);
    if (reason.empty()) reason = why;
  }
  if (closingAsked) ::SetEvent(closingAsked);
}

void prepareClosingRequests() {
  closingAsked = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  closingFinished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!runningAsService()) ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

std::string waitForClosingRequest() {
  ::WaitForSingleObject(closingAsked, INFINITE);
  std::lock_guard lock(reasonMutex);
  return reason;
}

void closingDone() {
  ::SetEvent(closingFinished);
}

bool showSite(const std::string& address) {
  if (runningAsService()) return true;
  // Above 32 is success; a machine without a browser gets an error code.
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

// Port names are "COM7", with no folder; SetupAPI, not sysfs, knows the adapters.
void adaptDeviceConfig(DeviceThreadConfig& device) {
  device.devDir.clear();
  device.sysfsRoot.clear();
}

// A service's standard output goes nowhere: its log goes to a file.
std::unique_ptr<CoreListener> unattendedLog(const std::filesystem::path& settingsFile,
                                            CoreOptions& core) {
  if (!runningAsService()) return nullptr;
  core.echoLogToStdout = false;
  return std::make_unique<ServiceLog>(serviceLogPath(settingsFile));
}

// The Service Control Manager is told by the service's own status reports.
void serviceReady(Core&) {}
void serviceStopping() {}

}  // namespace zol
