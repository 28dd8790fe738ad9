// The Windows port list from the registry, and ports that are not there.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "device/serial_ports.h"
#include "device/usb_identity.h"

namespace zol {
namespace {

// Ports the system lists, as a driver enters them: removed again at the end.
class ListedPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key is created volatile so it does not outlive a reboot. Writing under HKLM needs
    // administrator rights, and without them SetUp stops the test here.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // Only the values this fixture added are deleted; the key and any real entries stay.
    for (const std::wstring& name : added_) ::RegDeleteValueW(key_, name.c_str());
    ::RegCloseKey(key_);
  }
  void add(const std::wstring& device, const std::wstring& port) {
    ASSERT_EQ(::RegSetValueExW(key_, device.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(port.c_str()),
                               static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // Recorded only after a successful write, because a failing ASSERT returns before this line.
    added_.push_back(device);
  }

  HKEY key_ = nullptr;
  std::vector<std::wstring> added_;
};

TEST_F(ListedPorts, InNaturalOrderOnceEach) {
  add(L"\\Device\\ZolTest210", L"COM210");
  add(L"\\Device\\ZolTest29", L"COM29");
  // Two devices share COM29, and the port must still appear once.
  add(L"\\Device\\ZolTestTwice", L"COM29");
  add(L"\\Device\\ZolTest201", L"COM201");
  const std::vector<std::string> ports = listSerialPorts();
  std::vector<std::string> ours;
  // Only our ports are compared, since the machine may also list real ones.
  std::copy_if(ports.begin(), ports.end(), std::back_inserter(ours), [](const std::string& name) {
    return name == "COM29" || name == "COM201" || name == "COM210";
  });
  // Plain text order would give COM201, COM210, COM29; natural order puts 29 first.
  EXPECT_EQ(ours, (std::vector<std::string>{"COM29", "COM201", "COM210"}));
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), naturalLess));
}

TEST(SerialPorts, WhatIsNoPortSaysSo) {
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"COM250", "There is no port 'COM250'"},
      {"", "There is no port ''"},
      {"C:\\windows\\win.ini", "There is no port 'C:\\windows\\win.ini'"},
      {"..\\COM1", "There is no port '..\\COM1'"},
  };
  for (const auto& c : cases) {
    std::string message;
    // The failing name is streamed with the check, and the message must quote the name exactly as
    // it was given, even when it is empty.
    EXPECT_FALSE(isSerialDevice(c.name, message)) << c.name;
    EXPECT_EQ(message, c.message);
  }
  // Neither is it a USB adapter.
  EXPECT_FALSE(usbIdentity("", "COM250"));
  EXPECT_FALSE(findTtyByUsbIdentity("", "0403:6001 serial NOSUCH"));
}

}  // namespace
}  // namespace zol
