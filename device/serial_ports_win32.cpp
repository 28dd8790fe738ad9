// The Windows port list: the serial ports the system itself lists.
#include <windows.h>

#include <algorithm>

#include "base/wide_text_win32.h"
#include "device/serial_ports.h"

namespace zol {

std::vector<std::string> listSerialPorts(const std::string& /*devDir*/) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return names;
  }
  // Value names are the drivers' device names; the data are the COM names.
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    DWORD valueNameLength = 256;
    wchar_t data[256];
    DWORD dataBytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = ::RegEnumValueW(key, index, valueName, &valueNameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataBytes);
    if (result == ERROR_MORE_DATA) continue;  // not a port name: too long
    if (result != ERROR_SUCCESS) break;
    if (type != REG_SZ) continue;
    size_t length = dataBytes / sizeof(wchar_t);
    data[length] = L'\0';
    while (length > 0 && data[length - 1] == L'\0') --length;
    if (length > 0) names.push_back(narrow(std::wstring_view(data, length)));
  }
  ::RegCloseKey(key);
  std::sort(names.begin(), names.end(), naturalLess);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool isSerialDevice(const std::string& name, std::string& message) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
    message = "There is no port '" + name + "'";
    return false;
  }
  const std::wstring path = L"\\\\.\\" + widen(name);
  const HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Held by us or by another program: a port all the same.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return true;
    message = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                  ? "There is no port '" + name + "'"
                  : "'" + name + "' cannot be opened";
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const bool serial = ::GetCommState(port, &dcb) != 0;
  ::CloseHandle(port);
  if (!serial) message = "'" + name + "' is not a serial device";
  return serial;
}

}  // namespace zol
