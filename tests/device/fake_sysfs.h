// A temporary folder, and a sysfs tree in one with USB serial adapters.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/temp_folder.h"

namespace zol::testing {

// Owns a fresh folder under the system temp directory and removes it recursively when destroyed.
// Errors are ignored there, so the destructor does not throw. It cannot be copied, so only one
// owner removes the folder.
class TempDir {
 public:
  TempDir() {
    path_ = zol::test::makeUniqueFolder(std::filesystem::temp_directory_path(), "zol-device-");
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& file, const std::string& content = "") {
  // Missing parent folders are created first. The default content leaves an empty file.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << content;
}

class FakeSysfsTree {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }

  // A USB device folder with its attributes; an empty serial is left out.
  std::filesystem::path addUsbDevice(const std::string& portPath, const std::string& vendor,
                                     const std::string& product, const std::string& serial,
                                     const std::string& devpath) {
    // The device folder sits under a fixed bus path. Each attribute ends in a newline, as kernel
    // attribute files do.
    const auto device = root() / "devices/pci0000:00/usb1" / portPath;
    writeFile(device / "idVendor", vendor + "\n");
    writeFile(device / "idProduct", product + "\n");
    if (!serial.empty()) writeFile(device / "serial", serial + "\n");
    writeFile(device / "devpath", devpath + "\n");
    return device;
  }

  // class/tty/<tty>/device -> `device`, as the kernel links it.
  void attach(const std::string& tty, const std::filesystem::path& device) {
    // The target may be an interface sub-folder that does not exist yet, so it is created before
    // it is linked.
    std::filesystem::create_directories(device);
    std::filesystem::create_directories(root() / "class/tty" / tty);
    std::filesystem::create_directory_symlink(device, root() / "class/tty" / tty / "device");
  }

  // Only the tty entry and its link go away; the USB device folder stays. A later `attach` can
  // then link a new tty name to the same device.
  void detach(const std::string& tty) { std::filesystem::remove_all(root() / "class/tty" / tty); }

 private:
  TempDir dir_;
};

}  // namespace zol::testing
