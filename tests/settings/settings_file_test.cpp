/*
 * Tests readSettings, writeSerialParameters and writePasswordHash against real files in a
 * TempFolder. readSettings turns a file into StoredSettings, falling back to each key's default
 * and adding one line per problem, each prefixed with "Settings file <path>: ", to the caller's
 * vector; it never writes the file. The writers return false with "Unable to write to <path>" and
 * leave the old file as it was when it cannot be read or replaced; on success they change only the
 * keys they set.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/password.h"
#include "tests/settings/settings_files.h"

namespace zol {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempFolder;
using test::writeText;

struct ReadCase {
  const char* name;
  std::string text;
  // The [PC] values expected after any fallback, compared field by field.
  LineParameters line;
  std::vector<std::string> problems;  // after "Settings file <path>: "
};

TEST(SettingsFile, ReadsEachKeyOrItsDefaultWithOneLinePerBadKey) {
  // In field order: baud 19200, parity code 2, stop-bits code 0 and 8 data bits, as the
  // missing-file test also expects.
  const LineParameters defaults{19200, 2, 0, 8};
  // Size=264 reads as 8 because only its low 8 bits count (264 - 256 = 8), so nothing is reported,
  // while 260 leaves 4, outside 5 to 8, and is refused. 4294967304 is beyond 32 bits and is
  // refused as no decimal integer rather than cut down. Signs, surrounding spaces and quotes are
  // accepted, and a list is not.
  const ReadCase cases[] = {
      {"empty file", "", defaults, {}},
      {"all four", "[PC]\nBaud=9600\nParity=0\nStopBits=2\nSize=7\n", {9600, 0, 2, 7}, {}},
      {"other section", "[pc2]\nBaud=9600\n", defaults, {}},
      {"low 8 bits of Size", "[PC]\nSize=264\n", defaults, {}},
      {"unlisted rate kept", "[PC]\nBaud=28800\n", {28800, 2, 0, 8}, {}},
      {"spaces, sign, quotes", "[PC]\nBaud= 38400 \nParity=+1\nSize=\"5\"\n", {38400, 1, 0, 5}, {}},
      {"parity out of range",
       "[PC]\nParity=7\n",
       defaults,
       {"\"Parity\" is \"7\", not 0, 1 or 2; using 2"}},
      {"all four bad",
       "[PC]\nBaud=0\nParity=-1\nStopBits=257\nSize=260\n",
       defaults,
       {"\"Baud\" is \"0\", not above 0; using 19200",
        "\"Parity\" is \"-1\", not 0, 1 or 2; using 2",
        "\"StopBits\" is \"257\", not 0, 1 or 2; using 0",
        "\"Size\" is \"260\" (4 in its low 8 bits), not 5 to 8; using 8"}},
      {"not integers",
       "[PC]\nBaud=fast\nParity=E\nStopBits=\nSize=8.0\n",
       defaults,
       {"\"Baud\" is \"fast\", not a decimal integer; using 19200",
        "\"Parity\" is \"E\", not a decimal integer; using 2",
        "\"StopBits\" is \"\", not a decimal integer; using 0",
        "\"Size\" is \"8.0\", not a decimal integer; using 8"}},
      {"list and too large",
       "[PC]\nBaud=9600,1\nSize=4294967304\n",
       defaults,
       {"\"Baud\" is \"9600,1\", not a decimal integer; using 19200",
        "\"Size\" is \"4294967304\", not a decimal integer; using 8"}},
      {"control characters shown as '?'",
       "[PC]\nBaud=\x1b[2J\n",
       defaults,
       {"\"Baud\" is \"?[2J\", not a decimal integer; using 19200"}},
      {"garbage lines",
       "\x7f"
       "ELF\x01\x02\n[PC]\nBaud=1200\nno key here\n",
       {1200, 2, 0, 8},
       {"2 lines are neither \"[section]\" nor \"key=value\" (the first is line 1); they are "
        "skipped"}},
      {"hash that is none",
       "[Web]\nPasswordHash=letmein\n",
       defaults,
       {"\"PasswordHash\" is no password hash; the site uses its default password"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps each file apart from the others.
    TempFolder folder;
    const fs::path file = folder.path() / "settings.INI";
    writeText(file, c.text);
    std::vector<std::string> problems;
    const StoredSettings read = readSettings(file, problems);
    EXPECT_EQ(read.line.baudRate, c.line.baudRate);
    EXPECT_EQ(read.line.parityCode, c.line.parityCode);
    EXPECT_EQ(read.line.stopBitsCode, c.line.stopBitsCode);
    EXPECT_EQ(read.line.dataBits, c.line.dataBits);
    // No case holds a valid hash; an invalid one is reported and also leaves the hash empty.
    EXPECT_EQ(read.passwordHash, "");
    std::vector<std::string> expected;
    for (const std::string& p : c.problems)
      expected.push_back("Settings file " + file.string() + ": " + p);
    EXPECT_EQ(problems, expected);
    // Reading never writes, whatever the file holds.
    EXPECT_EQ(readText(file), c.text);
  }
}

// How long the history keeps its readings: two keys of their own section.
TEST(SettingsFile, HistoryRetention) {
  // Both retention keys must lie in 1 to 3650. Outside that range, or when not an integer, the
  // default of 7 raw days or 400 minute days is used and a line is reported.
  const struct {
    const char* text;
    int rawDays, minuteDays;
    std::vector<std::string> problems;
  } cases[] = {
      {"", 7, 400, {}},
      {"[History]\nRawDays=2\nMinuteDays=30\n", 2, 30, {}},
      {"[History]\nRawDays=0\nMinuteDays=3651\n",
       7,
       400,
       {"\"RawDays\" is \"0\", not 1 to 3650; using 7",
        "\"MinuteDays\" is \"3651\", not 1 to 3650; using 400"}},
      {"[History]\nRawDays=week\n",
       7,
       400,
       {"\"RawDays\" is \"week\", not a decimal integer; using 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempFolder folder;
    const fs::path file = folder.path() / "settings.INI";
    writeText(file, c.text);
    std::vector<std::string> problems;
    const StoredSettings read = readSettings(file, problems);
    EXPECT_EQ(read.historyRawDays, c.rawDays);
    EXPECT_EQ(read.historyMinuteDays, c.minuteDays);
    std::vector<std::string> expected;
    for (const std::string& p : c.problems)
      expected.push_back("Settings file " + file.string() + ": " + p);
    EXPECT_EQ(problems, expected);
  }
}

// A missing file gives defaults and no problems, and reading must not create it.
TEST(SettingsFile, MissingFileGivesDefaultsSilentlyAndIsNotCreated) {
  TempFolder folder;
  const fs::path file = folder.path() / "none.INI";
  std::vector<std::string> problems;
  const StoredSettings read = readSettings(file, problems);
  EXPECT_EQ(read.line.baudRate, 19200);
  EXPECT_EQ(read.line.parityCode, 2);
  EXPECT_EQ(read.line.stopBitsCode, 0);
  EXPECT_EQ(read.line.dataBits, 8);
  EXPECT_TRUE(read.passwordHash.empty());
  EXPECT_TRUE(problems.empty());
  EXPECT_FALSE(fs::exists(file));
}

TEST(SettingsFile, FileThatCannotBeReadIsReportedAndNeverReplaced) {
  TempFolder folder;
  // A folder where the file should be, and a file far too large to be one.
  const fs::path asFolder = folder.path() / "folder.INI";
  fs::create_directory(asFolder);
  writeText(asFolder / "inside", "x");
  const fs::path huge = folder.path() / "huge.INI";
  // 2 MiB of ';' puts the file past the 1048576-byte read limit, so even its valid Baud line is
  // ignored and 19200 is used.
  const std::string hugeText = "[PC]\nBaud=9600\n" + std::string(2 * 1024 * 1024, ';');
  writeText(huge, hugeText);

  std::vector<std::string> problems;
  EXPECT_EQ(readSettings(asFolder, problems).line.baudRate, 19200);
  EXPECT_EQ(readSettings(huge, problems).line.baudRate, 19200);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "Settings file " + asFolder.string() +
                              ": cannot be read (Is a directory); using the defaults",
                          "Settings file " + huge.string() +
                              ": cannot be read (larger than 1048576 bytes); using the defaults"}));

  // A file that could not be read is never replaced, so its unread contents stay as they were;
  // both writes fail with the same error.
  for (const fs::path& file : {asFolder, huge}) {
    std::string error;
    EXPECT_FALSE(writeSerialParameters(file, {9600, 0, 0, 8}, error));
    EXPECT_EQ(error, "Unable to write to " + file.string());
  }
  EXPECT_EQ(readText(asFolder / "inside"), "x");
  EXPECT_EQ(readText(huge), hugeText);
}

TEST(SettingsFile, WritingKeepsEverythingElseOfTheFile) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.INI";
  const std::string mqtt =
      "[MQTT]\n"
      "; the broker on the site's network\n"
      "Host=broker.local\n"
      "Port=1883\n"
      "Topics=zol/temp, zol/hum\n";
  writeText(file, "[PC]\nBaud=1200\nCustom=kept\n\n" + mqtt);
  std::string error;
  ASSERT_TRUE(writeSerialParameters(file, {115200, 1, 2, 7}, error)) << error;
  const std::string hash = hashPassword("s3cret,=;x");
  ASSERT_TRUE(writePasswordHash(file, hash, error)) << error;

  // Keys missing from [PC] are added after its last key, Custom, before the blank line. [MQTT] and
  // its comment pass through unchanged, and [Web] is appended after a blank line with the hash
  // quoted.
  EXPECT_EQ(readText(file), "[PC]\nBaud=115200\nCustom=kept\nParity=1\nStopBits=2\nSize=7\n\n" +
                                mqtt + "\n[Web]\nPasswordHash=\"" + hash + "\"\n");
  std::vector<std::string> problems;
  const StoredSettings read = readSettings(file, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(read.line.baudRate, 115200);
  EXPECT_EQ(read.passwordHash, hash);
  // The stored hash must still verify the password with its ',', '=' and ';', which confirms that
  // the quoting read back exactly.
  EXPECT_TRUE(verifyPassword(read.passwordHash, "s3cret,=;x"));
}

TEST(SettingsFile, MetricsCanBeTurnedOffAndABadValueIsSaid) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.INI";
  std::vector<std::string> problems;
  writeText(file, "[Metrics]\nEnabled=0\n");
  // Metrics is off only for Enabled=0, and that value is no problem.
  EXPECT_FALSE(readSettings(file, problems).metrics);
  EXPECT_TRUE(problems.empty());
  // A bad Metrics value keeps metrics on, while a bad MQTT port turns MQTT off; each gives one
  // line, with Metrics first.
  writeText(file, "[Metrics]\nEnabled=maybe\n[MQTT]\nEnabled=1\nPort=x\n");
  const StoredSettings stored = readSettings(file, problems);
  EXPECT_TRUE(stored.metrics);
  EXPECT_FALSE(stored.mqtt.enabled);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("[Metrics] \"Enabled\" is \"maybe\", neither 1 nor 0"),
            std::string::npos);
  EXPECT_NE(problems[1].find("[MQTT] \"Port\" is not a port number"), std::string::npos);
}

// Each key unset leaves the face's default; a bad one is said with its key.
TEST(SettingsFile, HttpsKeys) {
  // Each optional field stays nullopt when its key is absent or refused, while an explicit port 0
  // and RequireHttps=0 are kept as values.
  const struct {
    const char* text;
    std::optional<uint16_t> port;
    std::optional<bool> require;
    const char* certFile;
    const char* keyFile;
    const char* problem;  // empty: none
  } cases[] = {
      {"", std::nullopt, std::nullopt, "", "", ""},
      {"[Web]\nHttpsPort=8443\nRequireHttps=1\nCertFile=site.crt\nKeyFile=/etc/site.key\n", 8443,
       true, "site.crt", "/etc/site.key", ""},
      {"[Web]\nHttpsPort=0\nRequireHttps=0\n", 0, false, "", "", ""},
      {"[Web]\nHttpsPort=65536\n", std::nullopt, std::nullopt, "", "",
       "[Web] \"HttpsPort\" is \"65536\", not 0 to 65535; using the default HTTPS port"},
      {"[Web]\nHttpsPort=https\n", std::nullopt, std::nullopt, "", "",
       "\"HttpsPort\" is \"https\", not 0 to 65535"},
      {"[Web]\nRequireHttps=yes\n", std::nullopt, std::nullopt, "", "",
       "[Web] \"RequireHttps\" is \"yes\", not 0 to 1; using the default"},
      {"[Web]\nKeyFile=site.key\n", std::nullopt, std::nullopt, "", "",
       "\"KeyFile\" is set without \"CertFile\""},
  };
  TempFolder folder;
  const fs::path file = folder.path() / "settings.INI";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeText(file, c.text);
    std::vector<std::string> problems;
    const StoredSettings stored = readSettings(file, problems);
    EXPECT_EQ(stored.httpsPort, c.port);
    EXPECT_EQ(stored.requireHttps, c.require);
    EXPECT_EQ(stored.certFile, c.certFile);
    // KeyFile set without CertFile is reported, and keyFile stays empty.
    EXPECT_EQ(stored.keyFile, c.keyFile);
    // An empty problem string means the case expects no problems.
    if (*c.problem == 0) {
      EXPECT_TRUE(problems.empty());
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    }
  }
}

}  // namespace
}  // namespace zol
