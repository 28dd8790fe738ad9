/*
 * Identifies a tty's USB adapter from sysfs so the adapter can be found again under a new tty
 * name. usbIdentity resolves class/tty/<name>/device and climbs to the first directory with
 * idVendor, building "vendor:product serial S" or "vendor:product at devpath".
 * findTtyByUsbIdentity runs it over every tty name in natural order.
 */
#include "device/usb_identity.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "device/serial_ports.h"

namespace zol {
namespace fs = std::filesystem;
namespace {

std::string readAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  std::getline(in, value);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

}  // namespace

std::optional<std::string> usbIdentity(const std::string& sysfsRoot, const std::string& ttyName) {
  // Rejecting slashes and dot names keeps the path inside class/tty.
  if (ttyName.empty() || ttyName.find('/') != std::string::npos || ttyName == "." ||
      ttyName == "..") {
    return std::nullopt;
  }
  std::error_code error;
  fs::path dir = fs::canonical(fs::path(sysfsRoot) / "class" / "tty" / ttyName / "device", error);
  if (error) return std::nullopt;
  const fs::path root = fs::canonical(sysfsRoot, error);
  if (error) return std::nullopt;
  // The tty hangs below the adapter's interface; the USB device is the
  // nearest ancestor that carries a vendor id.
  for (; !dir.empty() && dir != root && dir != dir.root_path(); dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", error)) continue;
    const std::string device =
        readAttribute(dir / "idVendor") + ":" + readAttribute(dir / "idProduct");
    const std::string serial = readAttribute(dir / "serial");
    if (!serial.empty()) return device + " serial " + serial;
    return device + " at " + readAttribute(dir / "devpath");
  }
  return std::nullopt;
}

std::optional<std::string> findTtyByUsbIdentity(const std::string& sysfsRoot,
                                                const std::string& identity) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(fs::path(sysfsRoot) / "class" / "tty", error), end;
       !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // Natural order makes the first match ttyUSB2 before ttyUSB10; a listing error keeps the names
  // read so far.
  std::sort(names.begin(), names.end(), naturalLess);
  for (const std::string& name : names) {
    // A tty not on USB gives nullopt, which never equals the identity.
    if (usbIdentity(sysfsRoot, name) == identity) return name;
  }
  return std::nullopt;
}

}  // namespace zol
