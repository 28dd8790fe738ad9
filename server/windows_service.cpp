/*
 * Connects the server to the Windows Service Control Manager. installService, uninstallService and
 * stopService run from an ordinary command line and drive the manager through handles that
 * ServiceHandle closes. runAsService is the path the manager itself starts with "--service": it
 * stores the arguments in file-level state, and the dispatcher calls serviceMain, which reports
 * status, runs runServer and reports its exit code. onControl turns the manager's stop and
 * shutdown into requestClosing, so the service closes through the same steps as a console
 * interrupt.
 */
#include "server/windows_service.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/program_file.h"
#include "base/wide_text_win32.h"
#include "server/server_main.h"

namespace zol {
namespace {

constexpr const wchar_t* kServiceName = L"zol-server";
constexpr const wchar_t* kDisplayName = L"ZOL configurator server";
constexpr const wchar_t* kDescription =
    L"Finds the ZOL temperature and humidity display on a serial port, polls it and serves "
    L"its settings site over HTTP.";

// Atomic because it is read from the server's threads, while runAsService sets it on the main
// thread.
std::atomic<bool> asService{false};
// Copied here by runAsService because serviceMain ignores the arguments the manager passes with
// its start request.
std::vector<std::string> serviceArguments;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
// One status is shared by every report, so the check point keeps rising across successive pending
// reports.
SERVICE_STATUS status{};

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_) ::CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// GetLastError is read before printing can change it; returning 1 lets callers write "return
// fail(...)".
int fail(const char* what) {
  const DWORD code = ::GetLastError();
  std::fprintf(stderr, "%s: %s\n", what, windowsErrorText(code).c_str());
  return 1;
}

// One argument of a command line, quoted as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument) {
  // Plain arguments go out unquoted; an empty one is quoted as "" so that it still counts as an
  // argument.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are doubled only before a quote, so `x "y` becomes `"x \"y"`; the final append
    // doubles trailing ones, so `a b\` becomes `"a b\\"` and does not escape the closing quote.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Every status report goes through here; only SERVICE_RUNNING accepts stop and shutdown, and a
// nonzero exitCode is sent as a service-specific error.
void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHintMs = 0) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = exitCode;
  status.dwWaitHint = waitHintMs;
  // The check point is 0 in settled states and rises with each pending report, which shows the
  // manager that progress is being made.
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
    status.dwCheckPoint = 0;
  } else {
    ++status.dwCheckPoint;
  }
  ::SetServiceStatus(statusHandle, &status);
}

// Called by the manager with each control; for stop or shutdown it reports stop pending with a 10
// s hint and only asks for closing, and the final stopped report comes from serviceMain once
// runServer returns.
DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report(SERVICE_STOP_PENDING, NO_ERROR, 10000);
      requestClosing("Service stopped: closing");
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  statusHandle = ::RegisterServiceCtrlHandlerExW(kServiceName, onControl, nullptr);
  // Without a status handle nothing can be reported, so serviceMain gives up.
  if (!statusHandle) return;
  report(SERVICE_START_PENDING, NO_ERROR, 5000);
  // As in main, argv[0] is the program's name and argv ends in a null pointer; the strings stay
  // alive in `arguments` until runServer returns.
  std::vector<std::string> arguments = {"zol-server"};
  arguments.insert(arguments.end(), serviceArguments.begin(), serviceArguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Running from here on; a server that cannot start (its port taken, say)
  // reports the service stopped at once, with its exit code.
  report(SERVICE_RUNNING);
  const int code = runServer(static_cast<int>(arguments.size()), argv.data());
  // The code goes into dwServiceSpecificExitCode, which runAsService returns once the dispatcher
  // ends.
  report(SERVICE_STOPPED, static_cast<DWORD>(code));
}

bool waitForState(SC_HANDLE service, DWORD wanted, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  SERVICE_STATUS now{};
  // The state is polled every 200 ms; if QueryServiceStatus fails, the loop ends and the last
  // state read decides the result.
  while (::QueryServiceStatus(service, &now) && now.dwCurrentState != wanted) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return now.dwCurrentState == wanted;
}

}  // namespace

bool runningAsService() {
  return asService.load();
}

int installService(const std::vector<std::string>& arguments) {
  // The service's command line is the running program plus "--service --no-browser" and each given
  // argument, each quoted for CommandLineToArgvW.
  std::wstring command = quoted(runningProgram().wstring()) + L" --service --no-browser";
  for (const std::string& argument : arguments) command += L" " + quoted(widen(argument));
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager) return fail("Cannot reach the Service Control Manager");
  ServiceHandle service(::CreateServiceW(manager.get(), kServiceName, kDisplayName,
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return fail("Cannot install the service zol-server");
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
  ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
  if (!::StartServiceW(service.get(), 0, nullptr)) {
    return fail("The service zol-server was installed but did not start");
  }
  std::printf("The service zol-server was installed and started; it starts with the machine.\n");
  return 0;
}

int uninstallService() {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return fail("Cannot reach the Service Control Manager");
  ServiceHandle service(
      ::OpenServiceW(manager.get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) return fail("Cannot open the service zol-server");
  SERVICE_STATUS now{};
  // When ControlService fails, for instance because the service is not running, removal goes ahead
  // at once; a stop that outlasts 30 s is only reported before removal.
  if (::ControlService(service.get(), SERVICE_CONTROL_STOP, &now) &&
      !waitForState(service.get(), SERVICE_STOPPED, std::chrono::seconds(30))) {
    std::fprintf(stderr, "The service zol-server did not stop within 30 s\n");
  }
  if (!::DeleteService(service.get())) return fail("Cannot remove the service zol-server");
  std::printf("The service zol-server was removed.\n");
  return 0;
}

int stopService() {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return fail("Cannot reach the Service Control Manager");
  ServiceHandle service(
      ::OpenServiceW(manager.get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
  // A service that cannot be opened counts as not installed: 3, with no message.
  if (!service) return 3;
  SERVICE_STATUS now{};
  if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &now)) {
    // A service that is installed but not running also gives 3; any other failure is printed and
    // gives 1.
    return ::GetLastError() == ERROR_SERVICE_NOT_ACTIVE ? 3 : fail("Cannot stop zol-server");
  }
  if (!waitForState(service.get(), SERVICE_STOPPED, std::chrono::seconds(30))) {
    std::fprintf(stderr, "The service zol-server did not stop within 30 s\n");
    return 1;
  }
  std::printf("The service zol-server was stopped.\n");
  return 0;
}

int runAsService(const std::vector<std::string>& arguments) {
  // Set before the dispatcher starts, so runningAsService is already true for everything
  // serviceMain runs.
  asService = true;
  serviceArguments = arguments;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), serviceMain},
                                  {nullptr, nullptr}};
  // The dispatcher blocks until the service has stopped; in a process not started by the manager
  // it fails at once.
  if (!::StartServiceCtrlDispatcherW(table)) return fail("Not started as a service");
  // The code that serviceMain last reported.
  return static_cast<int>(status.dwServiceSpecificExitCode);
}

}  // namespace zol
