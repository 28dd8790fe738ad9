// Following a USB serial adapter that comes back under another COM number:
// the ports' devices through SetupAPI, their identity from the instance id of
// the USB device (device/usb_instance_id.h).
#include <windows.h>
// windows.h first: the SetupAPI headers need its types.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/wide_text_win32.h"
#include "device/serial_ports.h"
#include "device/usb_identity.h"
#include "device/usb_instance_id.h"

namespace zol {
namespace {

std::string instanceIdOf(DEVINST device) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return narrow(id);
}

// The identity of the port's device, or of the nearest ancestor that is a
// USB device (a port of a composite device hangs below its interface).
std::optional<std::string> identityOf(DEVINST device) {
  for (int depth = 0; depth < 8; ++depth) {
    if (auto identity = usbIdentityOfInstanceId(instanceIdOf(device))) return identity;
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, device, 0) != CR_SUCCESS) return std::nullopt;
    device = parent;
  }
  return std::nullopt;
}

// Every present port device with its COM name and identity.
std::vector<std::pair<std::string, std::optional<std::string>>> portDevices() {
  std::vector<std::pair<std::string, std::optional<std::string>>> ports;
  const HDEVINFO set =
      ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &info); ++index) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t name[64] = {};
    DWORD bytes = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                          reinterpret_cast<BYTE*>(name), &bytes) == ERROR_SUCCESS &&
                       type == REG_SZ;
    ::RegCloseKey(key);
    if (named && name[0] != L'\0') ports.emplace_back(narrow(name), identityOf(info.DevInst));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return ports;
}

}  // namespace

std::optional<std::string> usbIdentity(const std::string& /*sysfsRoot*/,
                                       const std::string& portName) {
  if (portName.empty()) return std::nullopt;
  for (const auto& [name, identity] : portDevices()) {
    if (name == portName) return identity;
  }
  return std::nullopt;
}

std::optional<std::string> findTtyByUsbIdentity(const std::string& /*sysfsRoot*/,
                                                const std::string& identity) {
  std::vector<std::string> names;
  for (const auto& [name, found] : portDevices()) {
    if (found == identity) names.push_back(name);
  }
  if (names.empty()) return std::nullopt;
  return *std::min_element(names.begin(), names.end(), naturalLess);
}

}  // namespace zol
