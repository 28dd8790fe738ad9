// The parameter file without a device: written from a record, read back,
// refused whole with a message per bad key, and compared with a record.
#include "params/parameter_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "device/register_image.h"
#include "params/diff.h"
#include "params/file_reader.h"
#include "tests/params/parameter_fixture.h"

namespace zol {
namespace {

TEST(ParameterFile, WritesEveryKeyInTableOrderOneALine) {
  const std::string text = fileText(deviceRecord());
  // The record's firmware holds a Latin-1 degree byte (0xB0); the file writes it as UTF-8, 0xC2
  // 0xB0.
  EXPECT_EQ(text.rfind("{\n  \"format\": \"zol-settings\",\n  \"version\": 1,\n"
                       "  \"model\": \"ZOL-2R display\",\n  \"firmware\": \"v2.14 \xc2\xb0"
                       "C\",\n"
                       "  \"saved\": \"2026-03-01T09:30:00Z\",\n  \"settings\": {\n"
                       "    \"offset\": -5,\n    \"tunit\": 0,\n",
                       0),
            0u)
      << text;
  // Each key once in "settings" and once per display set for the fourteen.
  std::vector<std::string> order;
  // The pattern matches only lines holding a key and a whole number, with an optional comma. Text
  // values such as "model" and lines that open an object or list are skipped.
  const std::regex line("^ +\"([A-Za-z0-9_]+)\": -?[0-9]+,?$");
  std::smatch m;
  size_t start = 0;
  // The text is split at each newline. The empty piece after the final newline is never visited.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string one = text.substr(start, end - start);
    // "version" also has a whole-number value but is not a setting, so it is dropped.
    if (std::regex_match(one, m, line) && m[1] != "version") order.push_back(m[1]);
  }
  // The expected order is every writable setting once, then the per-set keys once for each of the
  // three display sets.
  std::vector<std::string> expected;
  for (const SettingField& r : kWritableSettings) expected.emplace_back(r.key);
  for (int set = 0; set < 3; ++set) {
    for (const SettingField& r : kWritableSettings) {
      if (r.perSet) expected.emplace_back(r.key);
    }
  }
  // One comparison covers order, absence and repetition: a missing, extra or moved key fails it.
  EXPECT_EQ(order, expected);
  EXPECT_EQ(text.back(), '\n');
}

TEST(ParameterFile, ReadsBackWhatItWrote) {
  const DATA_ZOL record = deviceRecord();
  const ParameterFile written = parameterFileOf(record, "2026-03-01T09:30:00Z");
  ParameterFile read;
  std::vector<std::string> problems;
  ASSERT_TRUE(readParameterFile(parameterFileText(written), read, problems))
      << (problems.empty() ? "" : problems.front());
  EXPECT_EQ(read.model, written.model);
  // The firmware is read back as UTF-8, not as the record's single Latin-1 byte.
  EXPECT_EQ(read.firmware,
            "v2.14 \xc2\xb0"
            "C");
  EXPECT_EQ(read.saved, written.saved);
  EXPECT_EQ(read.settings, written.settings);
  EXPECT_EQ(read.displaySets, written.displaySets);
  // Set 2 holds 350 while the set in use holds 280, so the sets really differ and were read one by
  // one.
  EXPECT_EQ(read.displaySets[2][writableIndex(row("uplimit"))], 350);
  // A file read straight back from a record shows no difference from that record.
  EXPECT_TRUE(parameterDifferences(read, record).empty());
}

struct BadFile {
  const char* name;
  std::string text;
  std::vector<std::string> problems;
};

TEST(ParameterFile, RefusesTheWholeFileNamingEachBadKey) {
  const std::string good = fileText(deviceRecord());
  // Faults in the JSON itself stop at one message starting "Not a parameter file", with line and
  // column. Faults in keys and values are all gathered, so one text can yield several messages.
  const BadFile cases[] = {
      {"not JSON",
       "settings",
       {"Not a parameter file: line 1, column 1: not JSON: unexpected character"}},
      {"a list", "[]", {"Not a parameter file: it holds a list, not an object"}},
      {"another format",
       edited(good, "format", "zol-settings", "ini"),
       {"Not a parameter file: \"format\" must be \"zol-settings\""}},
      {"a later version",
       edited(good, "version", "1", "2"),
       {"version: 2 is not a version this program reads (it reads 1)"}},
      {"version as text",
       edited(good, "version", "1", "\"1\""),
       {"version: must be a number, not a text"}},
      {"unknown and missing keys",
       edited(edited(good, "\"settings\"", "\"brlevel\"", "\"brightness\""), "displaySets",
              "\"colortemp\"", "\"colourtemp\""),
       {"settings: unknown key \"brightness\"", "settings: missing key \"brlevel\"",
        "displaySets[0]: unknown key \"colourtemp\"", "displaySets[0]: missing key \"colortemp\""}},
      {"a setting in a display set",
       edited(good, "displaySets", "\"offset\"", "\"brlevel\": 1, \"offset\""),
       {"displaySets[0]: unknown key \"brlevel\""}},
      {"out of range",
       edited(edited(good, "\"settings\"", "\"relay1Off\": 230", "\"relay1Off\": 65536"),
              "\"settings\"", "\"brlevel\": 7", "\"brlevel\": -1"),
       {"settings.relay1Off: 65536 is out of range (-32768..65535)",
        "settings.brlevel: -1 is out of range (0..255)"}},
      {"wrong types",
       edited(edited(good, "\"settings\"", "\"brlevel\": 7", "\"brlevel\": \"7\""), "\"settings\"",
              "\"sens1_id\": 2", "\"sens1_id\": true"),
       {"settings.sens1_id: must be a whole number, not true or false",
        "settings.brlevel: must be a whole number, not a text"}},
      {"a fraction",
       edited(good, "\"settings\"", "\"brlevel\": 7", "\"brlevel\": 7.0"),
       {"Not a parameter file: line 45, column 17: only whole numbers are allowed (no fraction or "
        "exponent)"}},
      {"not one of the choices",
       edited(good, "\"settings\"", "\"rele2_func\": 1", "\"rele2_func\": 2"),
       {"settings.rele2_func: 2 is not one of 0, 1, 3"}},
      {"two display sets",
       edited(good, "\"displaySets\"", "[\n    {", "[\n    {}, {}], \"x\": [{"),
       {"unknown key \"x\"", "displaySets: must list 3 display sets, not 2"}},
      {"display values against the set in use",
       edited(good, "\"settings\"", "\"uplimit\": 280", "\"uplimit\": 281"),
       {"settings.uplimit: 281 differs from displaySets[1].uplimit 280, the display set in use"}},
      {"no model, bad time",
       edited(edited(good, "model", "\"ZOL-2R display\"", "7"), "saved", "T09", " 09"),
       {"model: must be a text, not a number",
        "saved: \"2026-03-01 09:30:00Z\" is not a UTC time like 2026-03-01T09:30:00Z"}},
      {"duplicate key",
       edited(good, "\"settings\"", "\"tunit\": 0", "\"tunit\": 0, \"tunit\": 0"),
       {"Not a parameter file: line 9, column 24: the key \"tunit\" stands twice"}},
  };
  for (const BadFile& c : cases) {
    ParameterFile file;
    // A sentinel that must survive every refusal: a refused file leaves the output untouched.
    file.model = "untouched";
    std::vector<std::string> problems;
    EXPECT_FALSE(readParameterFile(c.text, file, problems)) << c.name;
    EXPECT_EQ(problems, c.problems) << c.name;
    EXPECT_EQ(file.model, "untouched") << c.name;
  }
}

TEST(ParameterFile, AValueTheDeviceShowsDifferentlyIsNoDifference) {
  const DATA_ZOL record = deviceRecord();
  ParameterFile file = parameterFileOf(record, "2026-03-01T09:30:00Z");
  // One register holds 65531 and -5 alike; a parity above 2 is even; connect 1 is kept as 3.
  file.displaySets[1][writableIndex(row("offset"))] = 65531;
  file.settings[writableIndex(row("offset"))] = 65531;
  file.settings[writableIndex(row("sens_parity"))] = 7;
  file.settings[writableIndex(row("sens1_connect"))] = 1;
  file.settings[writableIndex(row("sens1_hum_addr"))] = 3;  // the one real difference
  const std::vector<SettingChange> changes = parameterDifferences(file, record);
  // One change, not four: the three other edits compare equal to the record.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name(), "sens1_hum_addr");
}

TEST(ParameterFile, DifferencesGoToEachSetsOwnRegistersWithDisplayModeLast) {
  const DATA_ZOL record = deviceRecord();
  ParameterFile file = parameterFileOf(record, "2026-03-01T09:30:00Z");
  // Edited first, yet expected last among the changes.
  file.settings[writableIndex(row("display_mode"))] = 2;
  file.settings[writableIndex(row("tunit"))] = 1;
  file.settings[writableIndex(row("brmode"))] = 0;
  file.settings[writableIndex(row("usb_parity"))] = 0;
  // Edited in the order set 0, set 2, set 1, but the changes come out in set order.
  file.displaySets[0][writableIndex(row("blinkdisplayHu"))] = 9;
  file.displaySets[2][writableIndex(row("offset"))] = -1;
  file.displaySets[1][writableIndex(row("lolimitHu"))] = 1;
  std::vector<std::string> seen;
  for (const SettingChange& c : parameterDifferences(file, record)) {
    seen.push_back(c.name() + " " + std::to_string(c.registerNumber) + "=" +
                   std::to_string(c.written) + " " + std::to_string(c.deviceValue) + "->" +
                   std::to_string(c.expected));
  }
  // Each entry reads: name, register, value written, then device value -> file value. The plain
  // settings come first, then sets 0, 1 and 2, each at its own register (2203, 2217, 2030), with
  // display_mode last. The written value can differ from the setting: tunit 1 is written as 70.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "tunit 1006=70 0->1",
                      "brmode 3000=48 1->0",
                      "usb_parity 1005=78 2->0",
                      "blinkdisplayHu (set 0) 2203=9 0->9",
                      "lolimitHu (set 1) 2217=1 350->1",
                      "offset (set 2) 2030=-1 10->-1",
                      "display_mode 125=2 1->2",
                  }));
}

TEST(ParameterFile, DownloadNameAndTime) {
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(9) +
                    std::chrono::minutes(30);
  // Whole seconds, with a "T" between date and time and a trailing "Z".
  EXPECT_EQ(utcTimestamp(when), "2026-03-01T09:30:00Z");
  // The space in the model becomes a hyphen; the id and the date follow.
  EXPECT_EQ(parameterFileName("ZOL-2R display", 5, when), "ZOL-2R-display-id5-2026-03-01.json");
  // The dots, slashes, quotes and non-ASCII byte leave only "a" and "b", joined by one hyphen,
  // with none at either end.
  EXPECT_EQ(parameterFileName("../a/\"b\" \xe9", 17, when), "a-b-id17-2026-03-01.json");
  // An empty model falls back to "ZOL".
  EXPECT_EQ(parameterFileName("", 1, when), "ZOL-id1-2026-03-01.json");
  // The optional name goes after the model, cleaned the same way.
  EXPECT_EQ(parameterFileName("ZOL-2R", 5, when, "Cold room \"B\"/.."),
            "ZOL-2R-Cold-room-B-id5-2026-03-01.json");
  // A name left with nothing usable is dropped, with no extra hyphen.
  EXPECT_EQ(parameterFileName("ZOL-2R", 5, when, "***"), "ZOL-2R-id5-2026-03-01.json");
}

}  // namespace
}  // namespace zol
