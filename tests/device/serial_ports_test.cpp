// Listing the serial devices and following a USB adapter by its identity.
#include "device/serial_ports.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "device/usb_identity.h"
#include "fake_sysfs.h"

namespace zol {
namespace {

namespace fs = std::filesystem;
using testing::FakeSysfsTree;
using testing::TempDir;

TEST(SerialPorts, ListsSerialDevicesInNaturalOrder) {
  TempDir dev;
  // These names mix accepted prefixes with numbers against near misses. The number may be missing
  // (ttyUSB), the suffix may not be numeric (ttySomething), the prefix may be unknown (null,
  // ttyprintk), and tty0 must be rejected.
  for (const char* name : {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM1", "ttyAMA0", "rfcomm0",
                           "ttySomething", "tty0", "ttyUSB", "null", "ttyprintk"}) {
    testing::writeFile(dev.path() / name);
  }
  const std::string d = dev.path().string() + "/";
  // Natural order compares the digits as numbers, so ttyS2 comes before ttyS10. Each entry is the
  // full path inside the listed folder.
  const std::vector<std::string> expected = {d + "rfcomm0", d + "ttyACM1", d + "ttyAMA0",
                                             d + "ttyS2",   d + "ttyS10",  d + "ttyUSB0"};
  EXPECT_EQ(listSerialPorts(dev.path().string()), expected);
  // A folder that does not exist gives an empty list rather than a failure.
  EXPECT_TRUE(listSerialPorts((dev.path() / "missing").string()).empty());
}

// A sysfs tree with two USB adapters, one with and one without a serial
// number, and an on-board port.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The adapter that has a serial number is identified by that number. The one without a serial
    // number is identified by where it is plugged in, here "2".
    const fs::path first = tree.addUsbDevice("1-1", "0403", "6001", "A1B2C3", "1");
    const fs::path second = tree.addUsbDevice("1-2", "1a86", "7523", "", "2");
    tree.attach("ttyUSB0", first / "1-1:1.0/ttyUSB0");
    tree.attach("ttyUSB1", second / "1-2:1.0/ttyUSB1");
    // ttyS0 hangs under a device that is not USB, so it has no USB identity.
    tree.attach("ttyS0", tree.root() / "devices/pnp0/00:01");
  }
  const fs::path& root() const { return tree.root(); }
  std::string sysfs() const { return root().string(); }

  FakeSysfsTree tree;
};

TEST_F(FakeSysfs, IdentityOfTheAdapter) {
  // The identity is vendor:product followed by "serial X". When the serial number is empty, "at
  // PORT" is used instead, as the next line shows.
  EXPECT_EQ(usbIdentity(sysfs(), "ttyUSB0"), "0403:6001 serial A1B2C3");
  EXPECT_EQ(usbIdentity(sysfs(), "ttyUSB1"), "1a86:7523 at 2");
  // Ports that are not USB, unknown names, empty names and names that climb out of the tty folder
  // all give no identity.
  for (const char* notUsb : {"ttyS0", "ttyUSB9", "", "..", "../tty/ttyUSB0"}) {
    EXPECT_FALSE(usbIdentity(sysfs(), notUsb)) << notUsb;
  }
}

TEST_F(FakeSysfs, AdapterFoundUnderItsNewName) {
  const auto identity = usbIdentity(sysfs(), "ttyUSB0");
  ASSERT_TRUE(identity);
  tree.detach("ttyUSB0");
  // Removing the device folder as well as the link leaves no trace of ttyUSB0, so the lookup must
  // fail.
  fs::remove_all(root() / "devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0");
  EXPECT_FALSE(findTtyByUsbIdentity(sysfs(), *identity));

  tree.attach("ttyUSB2", root() / "devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB2");
  EXPECT_EQ(findTtyByUsbIdentity(sysfs(), *identity), "ttyUSB2");
  // An identity based on position still finds its tty.
  EXPECT_EQ(findTtyByUsbIdentity(sysfs(), "1a86:7523 at 2"), "ttyUSB1");
}

}  // namespace
}  // namespace zol
