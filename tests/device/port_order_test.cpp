// The order of the port scan and the USB identity read from a Windows
// instance id: the same on every system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/serial_ports.h"
#include "device/usb_instance_id.h"

namespace zol {
namespace {

TEST(SerialPorts, NaturalOrder) {
  const std::pair<const char*, const char*> ordered[] = {
      {"ttyS2", "ttyS10"}, {"ttyS9", "ttyUSB0"}, {"ttyUSB1", "ttyUSB01x"},
      {"ttyS", "ttyS0"},   {"a2b3", "a2b10"},    {"ttyS007", "ttyS8"},
  };
  for (const auto& [less, more] : ordered) {
    EXPECT_TRUE(naturalLess(less, more)) << less << " < " << more;
    EXPECT_FALSE(naturalLess(more, less)) << more << " !< " << less;
  }
  EXPECT_FALSE(naturalLess("ttyS1", "ttyS1"));
}

TEST(SerialPorts, ProbeListPutsGivenNamesFirstAndStopsAt256) {
  EXPECT_EQ(portsToProbe({"/dev/b", "/dev/a"}, {"/dev/ttyS0", "/dev/a", "/dev/b"}, 256),
            (std::vector<std::string>{"/dev/b", "/dev/a", "/dev/ttyS0"}));
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("/dev/ttyS" + std::to_string(i));
  const auto probed = portsToProbe({"/dev/x"}, many, 256);
  ASSERT_EQ(probed.size(), 256u);
  EXPECT_EQ(probed.front(), "/dev/x");
  EXPECT_EQ(probed.back(), "/dev/ttyS254");
}

TEST(UsbInstanceId, IdentityAsLinuxNamesIt) {
  const struct {
    const char* instanceId;
    std::optional<std::string> identity;
  } cases[] = {
      {"USB\\VID_0403&PID_6001\\A1B2C3", "0403:6001 serial A1B2C3"},
      {"usb\\vid_0403&pid_6001\\a1b2c3", "0403:6001 serial a1b2c3"},
      // No serial number: Windows names the hub port it is plugged into.
      {"USB\\VID_1A86&PID_7523\\5&2F0D3F2A&0&2", "1a86:7523 at 5&2f0d3f2a&0&2"},
      {"FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000", "0403:6001 serial A1B2C3A"},
      // One interface of a composite device: its parent carries the identity.
      {"USB\\VID_2341&PID_0043&MI_00\\6&1F2E3D&0&0000", std::nullopt},
      {"ACPI\\PNP0501\\1", std::nullopt},
      {"USB\\VID_04&PID_6001\\X", std::nullopt},
      {"USB\\VID_0403&PID_6001\\", std::nullopt},
      {"VID_0403&PID_6001", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usbIdentityOfInstanceId(c.instanceId), c.identity) << c.instanceId;
  }
}

}  // namespace
}  // namespace zol
