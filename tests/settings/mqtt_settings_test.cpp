// Section [MQTT] of the settings file: defaults, and bad values that leave
// MQTT off with one line naming the key.
#include "settings/mqtt_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zol {
namespace {

// Puts the [MQTT] header before the given lines so that each case lists only its keys.
MqttSettings read(const std::string& section, std::string& problem) {
  return readMqttSettings(IniFile("[MQTT]\n" + section), problem);
}

TEST(MqttSettings, DefaultsAndGivenValues) {
  std::string problem;
  // An empty file gives MQTT off with no problem: a missing section is not an error.
  MqttSettings s = readMqttSettings(IniFile(""), problem);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(problem, "");

  s = read(
      "Enabled=true\nHost=broker.lan\nPort=1884\nUsername=u\nPassword=\"p,w\"\n"
      "TopicPrefix=site/room1/\nDiscovery=0\nAllowWrites=1\nWriteBurst=3\nWritesPerMinute=10\n",
      problem);
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.host, "broker.lan");
  EXPECT_EQ(s.port, 1884);
  EXPECT_EQ(s.username, "u");
  EXPECT_EQ(s.password, "p,w");
  // The trailing '/' given in TopicPrefix is dropped when read.
  EXPECT_EQ(s.topicPrefix, "site/room1");
  EXPECT_FALSE(s.discovery);
  EXPECT_TRUE(s.allowWrites);
  EXPECT_EQ(s.writeBurst, 3u);
  EXPECT_EQ(s.writesPerMinute, 10u);

  // With only Enabled given, every other key takes its default; writes stay off unless asked for.
  s = read("Enabled=1\n", problem);
  EXPECT_EQ(s.host, "localhost");
  EXPECT_EQ(s.port, 1883);
  EXPECT_TRUE(s.discovery);
  EXPECT_FALSE(s.allowWrites);
  EXPECT_EQ(s.writeBurst, 5u);
  EXPECT_EQ(s.writesPerMinute, 1u);
}

#ifndef ZOL_MQTT_WITHOUT_TLS
TEST(MqttSettings, TlsNeedsAnExistingCaFileAndDefaultsToPort8883) {
  // TLS is accepted only when CAFile names an existing file, so one is made here and removed after
  // the read.
  const std::filesystem::path ca = std::filesystem::temp_directory_path() / "zol-mqtt-test-ca.pem";
  std::ofstream(ca) << "not checked here\n";
  std::string problem;
  // "/" as the separator: in the INI format a backslash starts an escape.
  MqttSettings s = read("Enabled=1\nTLS=1\nCAFile=" + ca.generic_string() + "\n", problem);
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(s.enabled);
  // With TLS on and no Port key, the port defaults to 8883 instead of 1883.
  EXPECT_EQ(s.port, 8883);
  std::filesystem::remove(ca);

  const struct {
    const char* section;
    const char* problem;
  } cases[] = {
      {"Enabled=1\nTLS=1\n", "\"CAFile\" is needed with TLS"},
      {"Enabled=1\nTLS=1\nCAFile=/nonexistent/ca.pem\n",
       "\"CAFile\" names no file (/nonexistent/ca.pem); MQTT stays off"},
  };
  for (const auto& c : cases) {
    s = read(c.section, problem);
    EXPECT_FALSE(s.enabled) << c.section;
    // Only a substring is matched, so the cases need not repeat the "[MQTT] " prefix or the
    // closing "; MQTT stays off".
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.section << " gave: " << problem;
  }
}
#else
TEST(MqttSettings, TlsIsRefusedByALibraryWithoutIt) {
  const std::filesystem::path ca = std::filesystem::temp_directory_path() / "zol-mqtt-test-ca.pem";
  std::ofstream(ca) << "not checked here\n";
  std::string problem;
  // In a build without TLS, asking for TLS turns MQTT off even though the CA file exists.
  MqttSettings s = read("Enabled=1\nTLS=1\nCAFile=" + ca.string() + "\n", problem);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(problem,
            "[MQTT] \"TLS\" cannot be had: this build's MQTT library has no TLS; MQTT stays off");
  std::filesystem::remove(ca);

  // Without TLS the same section stays on.
  s = read("Enabled=1\nTLS=0\nCAFile=" + ca.string() + "\n", problem);
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(s.enabled);
}
#endif

TEST(MqttSettings, ABadValueLeavesMqttOffAndNamesTheKey) {
  // Each case has one bad key besides Enabled=1, which shows that a single bad value turns MQTT
  // off as a whole rather than falling back to that key's default. "18 83" shows that an inner
  // space is refused, and "-1" fails as no number at all, while 0 and 1001 fail the range.
  const struct {
    const char* section;
    const char* problem;
  } cases[] = {
      {"Enabled=yes\n", "[MQTT] \"Enabled\" is neither 1 nor 0; MQTT stays off"},
      {"Enabled=1\nPort=0\n",
       "[MQTT] \"Port\" is not a port number from 1 to 65535; MQTT stays off"},
      {"Enabled=1\nPort=65536\n", "\"Port\" is not a port number"},
      {"Enabled=1\nPort=18 83\n", "\"Port\" is not a port number"},
      {"Enabled=1\nHost=\n", "\"Host\" is empty"},
      {"Enabled=1\nTopicPrefix=a/#\n", "\"TopicPrefix\" holds a wildcard"},
      {"Enabled=1\nAllowWrites=2\n", "\"AllowWrites\" is neither 1 nor 0"},
      {"Enabled=1\nWriteBurst=0\n", "\"WriteBurst\" is not a number from 1 to 1000"},
      {"Enabled=1\nWritesPerMinute=1001\n", "\"WritesPerMinute\" is not a number from 1 to 1000"},
      {"Enabled=1\nWritesPerMinute=-1\n", "\"WritesPerMinute\" is not a number"},
  };
  for (const auto& c : cases) {
    std::string problem;
    const MqttSettings s = read(c.section, problem);
    EXPECT_FALSE(s.enabled) << c.section;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.section << " gave: " << problem;
  }
}

}  // namespace
}  // namespace zol
