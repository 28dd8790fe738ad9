// A whole line's parameter file without a device: written, read back, told
// apart from a one-device file, and refused whole with a message per bad part.
#include "params/line_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params/file_reader.h"
#include "params/line_file_reader.h"
#include "tests/params/parameter_fixture.h"

namespace zol {
namespace {

// The line file and each device's settings get the same saved time, so the read-back checks
// compare both against this one value.
constexpr const char* kSaved = "2026-03-01T09:30:00Z";

// Device 7 (brightness 3, no names) listed before device 5 (named).
LineFile twoDevices() {
  // Device 7 goes into the list before device 5. Reading back returns them by rising id, so the
  // order check after reading means something.
  LineFile file;
  file.saved = kSaved;
  LineFileDevice seven;
  seven.id = 7;
  seven.settings = parameterFileOf(deviceRecord(), kSaved);
  // Device 7's brlevel is 3 while the record holds 7, so reading back shows whether device 7's
  // settings came from its own block.
  seven.settings.settings[writableIndex(row("brlevel"))] = 3;
  LineFileDevice five;
  five.id = 5;
  // Only a named device gets "name" and "location" keys. Device 7's block therefore opens straight
  // at "model".
  five.named = true;
  five.name = "K\xc3\xbchlraum 1";  // UTF-8, a Latin-1 letter
  five.location = "Keller 2";
  five.settings = parameterFileOf(deviceRecord(), kSaved);
  file.devices = {seven, five};
  return file;
}

TEST(LineFile, ReadsBackWhatItWroteAndIsNotTakenForADevicesFile) {
  const std::string text = lineFileText(twoDevices());
  // rfind with position 0 can only match at the very start. This checks the header, and that the
  // writer keeps device 7 first, as it was listed.
  EXPECT_EQ(text.rfind("{\n  \"format\": \"zol-line-settings\",\n  \"version\": 1,\n"
                       "  \"saved\": \"2026-03-01T09:30:00Z\",\n  \"devices\": {\n"
                       "    \"7\": {\n      \"model\": \"ZOL-2R display\",\n",
                       0),
            0u)
      << text;
  // In a named device, "name" and "location" come before "model".
  EXPECT_NE(text.find("    \"5\": {\n      \"name\": \"K\xc3\xbchlraum 1\",\n"
                      "      \"location\": \"Keller 2\",\n      \"model\""),
            std::string::npos)
      << text;
  // The 12 characters close device 5, the "devices" object and the file, each on its own line, and
  // end with a newline (6 + 4 + 2).
  EXPECT_EQ(text.substr(text.size() - 12), "    }\n  }\n}\n");

  LineFile read;
  std::vector<std::string> problems;
  // Only the first problem is printed, and only if there is one; on success the list may be empty.
  ASSERT_TRUE(readLineFile(text, read, problems)) << (problems.empty() ? "" : problems.front());
  EXPECT_EQ(read.saved, kSaved);
  ASSERT_EQ(read.devices.size(), 2u);
  const LineFileDevice& five = read.devices[0];  // by rising id
  const LineFileDevice& seven = read.devices[1];
  EXPECT_EQ(five.id, 5);
  EXPECT_TRUE(five.named);
  EXPECT_EQ(five.name, "K\xc3\xbchlraum 1");
  EXPECT_EQ(five.location, "Keller 2");
  EXPECT_EQ(seven.id, 7);
  EXPECT_FALSE(seven.named);
  // find returns a pointer into read.devices, so it equals the element's own address. An id the
  // file lacks gives nullptr.
  EXPECT_EQ(read.find(7), &seven);
  EXPECT_EQ(read.find(6), nullptr);
  // twoDevices() builds the same file on each call, so a fresh call gives device 7's expected
  // settings.
  const ParameterFile expected = twoDevices().devices[0].settings;
  EXPECT_EQ(seven.settings.settings, expected.settings);
  EXPECT_EQ(seven.settings.displaySets, expected.displaySets);
  EXPECT_EQ(seven.settings.firmware, expected.firmware);
  // The device's saved time came back as the one it was written with.
  EXPECT_EQ(seven.settings.saved, kSaved);

  // Each reader refuses the other's file and says which it is.
  EXPECT_EQ(parameterFileKindOf(text), ParameterFileKind::kLine);
  // "[]" is valid JSON but not an object, so it is neither kind.
  EXPECT_EQ(parameterFileKindOf(fileText(deviceRecord())), ParameterFileKind::kDevice);
  EXPECT_EQ(parameterFileKindOf("[]"), ParameterFileKind::kNeither);
  ParameterFile one;
  EXPECT_FALSE(readParameterFile(text, one, problems));
  EXPECT_EQ(problems, std::vector<std::string>{"Not a parameter file: \"format\" must be "
                                               "\"zol-settings\"; this is a whole line's file"});
  // problems still holds the previous message here. The exact one-message match shows that
  // readLineFile empties the list before filling it.
  EXPECT_FALSE(readLineFile(fileText(deviceRecord()), read, problems));
  EXPECT_EQ(problems, std::vector<std::string>{"Not a parameter file: \"format\" must be "
                                               "\"zol-line-settings\"; this is one device's file"});
}

// Each case holds a name shown on failure, the text to read, and every expected message in its
// order.
struct BadFile {
  const char* name;
  std::string text;
  std::vector<std::string> problems;
};

TEST(LineFile, RefusesTheWholeFileNamingEachBadPart) {
  const std::string good = lineFileText(twoDevices());
  const std::string header =
      "{\"format\": \"zol-line-settings\", \"version\": 1, \"saved\": \"2026-03-01T09:30:00Z\", ";
  // Faults found while parsing the JSON, such as a repeated key, give one message with line and
  // column. Faults in content are all collected, one per bad part, in the order they occur in the
  // text.
  const BadFile cases[] = {
      {"no device", header + "\"devices\": {}}", {"devices: lists no device"}},
      {"devices as a list",
       header + "\"devices\": []}",
       {"devices: must be an object, not a list"}},
      {"no devices, another key",
       header + "\"x\": 1}",
       {"unknown key \"x\"", "missing key \"devices\""}},
      {"ids that are none",
       header + "\"devices\": {\"05\": {}, \"248\": {}, \"0\": {}, \"+5\": {}, \"5\": 3}}",
       {"devices: \"05\" is not a Modbus ID (1 to 247)",
        "devices: \"248\" is not a Modbus ID (1 to 247)",
        "devices: \"0\" is not a Modbus ID (1 to 247)",
        "devices: \"+5\" is not a Modbus ID (1 to 247)",
        "device 5: must be an object, not a number"}},
      {"one id twice",
       header + "\"devices\": {\"5\": {}, \"5\": {}}}",
       {"Not a parameter file: line 1, column 104: the key \"5\" stands twice"}},
      {"a later version",
       edited(good, "version", "1", "2"),
       {"version: 2 is not a version this program reads (it reads 1)"}},
      {"a device's key at the top",
       edited(good, "\"saved\"", "\"devices\"", "\"model\": \"x\", \"devices\""),
       {"unknown key \"model\""}},
      {"a bad time",
       edited(good, "saved", "T09", " 09"),
       {"saved: \"2026-03-01 09:30:00Z\" is not a UTC time like 2026-03-01T09:30:00Z"}},
      {"an unknown key in a device",
       edited(good, "\"5\"", "\"model\"", "\"colour\": 1, \"model\""),
       {"device 5: unknown key \"colour\""}},
      {"a name without its location",
       edited(good, "\"5\"", "\"location\": \"Keller 2\",", ""),
       {"device 5: \"name\" and \"location\" go together"}},
      {"names the settings file cannot keep",
       edited(edited(good, "\"5\"", "\"K\xc3\xbchlraum 1\"", "\"\\u20ac\""), "\"5\"",
              "\"Keller 2\"", "\"" + std::string(41, 'x') + "\""),
       {"device 5: name: holds a character beyond Latin-1",
        "device 5: location is longer than 40 characters"}},
      {"a control character, a number",
       edited(edited(good, "\"5\"", "\"K\xc3\xbchlraum 1\"", "\"a\\u0007\""), "\"5\"",
              "\"Keller 2\"", "2"),
       {"device 5: name holds a control character",
        "device 5: location: must be a text, not a number"}},
      {"a value out of range",
       edited(good, "\"7\"", "\"brlevel\": 3", "\"brlevel\": -1"),
       {"device 7: settings.brlevel: -1 is out of range (0..255)"}},
      {"display values against the set in use",
       edited(good, "\"5\"", "\"uplimit\": 280", "\"uplimit\": 281"),
       {"device 5: settings.uplimit: 281 differs from displaySets[1].uplimit 280, the display set "
        "in use"}},
      {"no model",
       edited(good, "\"7\"", "\"model\": \"ZOL-2R display\",", ""),
       {"device 7: missing key \"model\""}},
  };
  for (const BadFile& c : cases) {
    LineFile file;
    // A sentinel that a refused read must leave alone: a bad file never partly fills the output.
    file.saved = "untouched";
    // A fresh list per case, so one case's messages cannot carry into the next.
    std::vector<std::string> problems;
    EXPECT_FALSE(readLineFile(c.text, file, problems)) << c.name;
    EXPECT_EQ(problems, c.problems) << c.name;
    EXPECT_EQ(file.saved, "untouched") << c.name;
  }
}

}  // namespace
}  // namespace zol
