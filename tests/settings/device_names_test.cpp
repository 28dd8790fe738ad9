// Each device's name and location in the settings file: what survives the
// trip through the file, what the rest of the file keeps, and what is
// refused or skipped.
#include "settings/device_names.h"

#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "tests/settings/settings_files.h"

namespace zol {
namespace {

using test::readText;
using test::TempFolder;
using test::writeText;

// Line names as ports and network lines spell them, and texts that stretch
// the INI format's quoting and escapes; Latin-1 bytes in the names.
TEST(DeviceNames, EveryLineNameAndTextSurvivesTheFile) {
  TempFolder folder;
  const auto file = folder.path() / "zol.INI";
  // Lines written before any device names, which every later write must keep at the start of the
  // file.
  writeText(file, "; kept\n[PC]\nBaud=9600\n");
  // Keys are port and id. The names carry Latin-1 bytes, quotes, "=" and ";", edge spaces,
  // backslashes, exactly 40 characters, and text shaped like a section header or percent escape.
  const std::map<DeviceKey, DeviceNames> devices = {
      {{"/dev/ttyUSB0", 5}, {"Cold room 1", "Hall B"}},
      {{"/dev/ttyUSB0", 6}, {"", ""}},
      {{"COM3", 5}, {"K\xFChlraum \xBD", "Caf\xE9, 2nd floor"}},
      {{"\\\\.\\COM12", 1}, {"\"quoted\" = yes; no", "  spaced  "}},
      {{"/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", 247}, {"@Variant(x)", "a\\b"}},
      {{"tcp:line-a:4001", 17}, {std::string(40, 'x'), "[Device.1.x]"}},
      {{"line with spaces.and.dots", 2}, {"General", "%41"}},
  };
  // Each device is written on its own, so each write must keep the ones before it.
  for (const auto& [device, names] : devices) {
    std::string error;
    ASSERT_TRUE(writeDeviceNames(file, device, names, error)) << deviceKeyText(device) << error;
  }
  std::vector<std::string> problems;
  const std::map<DeviceKey, DeviceNames> read = readDeviceNames(file, problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_EQ(read.size(), devices.size());
  for (const auto& [device, names] : devices) {
    SCOPED_TRACE(deviceKeyText(device));
    ASSERT_EQ(read.count(device), 1u);
    EXPECT_EQ(read.at(device).name, names.name);
    EXPECT_EQ(read.at(device).location, names.location);
  }
  const std::string text = readText(file);
  // rfind from position 0 returns 0 only when the text begins with the original lines.
  EXPECT_EQ(text.rfind("; kept\n[PC]\nBaud=9600\n", 0), 0u) << text;
  // The section is "Device.<id>.<port>" with the port percent-encoded, so '/' becomes %2F.
  EXPECT_NE(text.find("[Device.5.%2Fdev%2FttyUSB0]\nName=Cold room 1\nLocation=Hall B\n"),
            std::string::npos)
      << text;
  // UTF-8 in the file, as the rest of it.
  EXPECT_NE(text.find("Name=K\xC3\xBChlraum \xC2\xBD"), std::string::npos) << text;
}

// A change rewrites the device's own keys and nothing else; a removal takes
// its section alone; removing what is not there writes nothing.
TEST(DeviceNames, SetAndRemoveTouchOnlyTheirDevice) {
  TempFolder folder;
  const auto file = folder.path() / "zol.INI";
  const DeviceKey first{"/dev/ttyUSB0", 1}, second{"/dev/ttyUSB0", 2};
  std::string error;
  ASSERT_TRUE(writeDeviceNames(file, first, {"One", "Here"}, error)) << error;
  ASSERT_TRUE(writeDeviceNames(file, second, {"Two", "There"}, error)) << error;
  // A user comment and another section after the device sections, which later rewrites must leave
  // in place.
  writeText(file, readText(file) + "; a comment of the user's\n[MQTT]\nEnabled=0\n");
  // Rewrites the first device with an empty location. The second device's names must be untouched.
  ASSERT_TRUE(writeDeviceNames(file, first, {"Uno", ""}, error)) << error;
  std::vector<std::string> problems;
  std::map<DeviceKey, DeviceNames> read = readDeviceNames(file, problems);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[first].name, "Uno");
  EXPECT_EQ(read[first].location, "");
  EXPECT_EQ(read[second].name, "Two");

  // Removing a device takes out its own section, and the user's lines after it stay.
  ASSERT_TRUE(removeDeviceNames(file, first, error)) << error;
  const std::string after = readText(file);
  EXPECT_EQ(after.find("Uno"), std::string::npos) << after;
  EXPECT_NE(after.find("; a comment of the user's\n[MQTT]\nEnabled=0\n"), std::string::npos)
      << after;
  read = readDeviceNames(file, problems);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read.begin()->first, second);

  // Removing a device that is already gone must not rewrite the file, so its modification time
  // stays the same.
  const auto stamp = std::filesystem::last_write_time(file);
  ASSERT_TRUE(removeDeviceNames(file, first, error)) << error;
  EXPECT_EQ(std::filesystem::last_write_time(file), stamp);
  EXPECT_TRUE(problems.empty());
  // No file: nothing to remove, and none is made.
  ASSERT_TRUE(removeDeviceNames(folder.path() / "none.INI", first, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "none.INI"));
}

TEST(DeviceNames, RefusedChangesWriteNothing) {
  TempFolder folder;
  const auto file = folder.path() / "zol.INI";
  writeText(file, "[PC]\nBaud=9600\n");
  struct Case {
    DeviceKey device;
    DeviceNames names;
    const char* said;
  };
  // Names and locations are capped at 40 characters. Tab, newline, C1 0x85 and DEL 0x7F are
  // refused as control characters. An empty port or an id of 0 or 248 names no device.
  const Case cases[] = {
      {{"COM1", 1}, {std::string(41, 'x'), ""}, "longer than 40"},
      {{"COM1", 1}, {"", std::string(41, 'x')}, "location is longer"},
      {{"COM1", 1}, {"tab\there", ""}, "control character"},
      {{"COM1", 1}, {"", "new\nline"}, "control character"},
      {{"COM1", 1}, {"C1 \x85", ""}, "control character"},
      {{"COM1", 1}, {"DEL \x7F", ""}, "control character"},
      {{"", 1}, {"x", ""}, "No device"},
      {{"COM1", 0}, {"x", ""}, "No device"},
      {{"COM1", 248}, {"x", ""}, "No device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::string error;
    EXPECT_FALSE(writeDeviceNames(file, c.device, c.names, error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
  // After every refused case the file is byte for byte what it was.
  EXPECT_EQ(readText(file), "[PC]\nBaud=9600\n");
}

// Each bad entry costs one line naming its section and key; the good ones
// beside it are read.
TEST(DeviceNames, BadEntriesAreSkippedWithTheirKey) {
  TempFolder folder;
  const auto file = folder.path() / "zol.INI";
  struct Case {
    std::string lines;
    const char* said;
  };
  // Section ids of 0, 248, 05 or x and an empty port are refused. So are an unknown key, 41
  // characters, an escaped tab, a character beyond Latin-1, a comma list, and an @Variant value.
  const Case cases[] = {
      {"[Device.0.COM1]\nName=a\n", "[Device.0.COM1] \"Name\": the section names no device"},
      {"[Device.248.COM1]\nName=a\n", "[Device.248.COM1] \"Name\""},
      {"[Device.05.COM1]\nName=a\n", "[Device.05.COM1] \"Name\""},
      {"[Device.x.COM1]\nName=a\n", "[Device.x.COM1] \"Name\""},
      {"[Device.5.]\nName=a\n", "[Device.5.] \"Name\""},
      {"[Device.5.COM1]\nColour=red\n", "\"Colour\" is not a key"},
      {"[Device.5.COM1]\nName=" + std::string(41, 'y') + "\n", "longer than 40"},
      {"[Device.5.COM1]\nName=\"a\\tb\"\n", "control character"},
      {"[Device.5.COM1]\nLocation=\xE2\x82\xAC 5\n",
       "\"Location\" is \"\xE2\x82\xAC 5\", which holds "
       "a character beyond Latin-1"},
      {"[Device.5.COM1]\nName=a, b\n", "is not a text"},
      {"[Device.5.COM1]\nName=@Variant(\\0\\0)\n", "is not a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Each case follows a valid section for id 9, which must still be read beside the bad entry.
    writeText(file, "[Device.9.COM1]\nName=good\n" + c.lines);
    std::vector<std::string> problems;
    const std::map<DeviceKey, DeviceNames> read = readDeviceNames(file, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(c.said), std::string::npos) << problems[0];
    // The problem line names the settings file's path as well as its section and key.
    EXPECT_NE(problems[0].find(file.string()), std::string::npos) << problems[0];
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.begin()->first, (DeviceKey{"COM1", 9}));
    EXPECT_EQ(read.begin()->second.name, "good");
  }
}

}  // namespace
}  // namespace zol
