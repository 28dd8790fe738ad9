// What goes to the broker, built from a record: the state with exact
// decimals, topics from the line and the id, and discovery configurations
// that follow the unit, the prefix and the device's name.
#include "mqtt/messages.h"

#include <gtest/gtest.h>

#include <optional>

namespace zol {
namespace {

// Temperature and humidity are in tenths, so 215 stands for 21.5. The model and firmware set here
// reappear in discovery as the device name and sw_version.
DATA_ZOL record(int32_t temperature, int32_t humidity, uint8_t tunit) {
  DATA_ZOL r;
  r.temperature = temperature;
  r.humidity = humidity;
  r.tunit = tunit;
  r.stateRe1 = "ON";
  r.stateRe2 = "OFF";
  r.model = "ZOL/2R #1";
  r.firmware = "v2.14";
  return r;
}

// Tenths are printed with exactly one decimal: 215 gives 21.5, -5 gives -0.5 and 1000 gives 100.0.
// A tunit of 0 gives °C and 1 gives °F. A time of 1700000000123 is added as "time", and with a
// time of 0 the member is left out.
TEST(MqttMessages, StateCarriesTenthsAsExactDecimalsAndErrorsAsNull) {
  EXPECT_EQ(statePayload(record(215, 453, 0), 1700000000123),
            R"({"temperature":21.5,"humidity":45.3,"unit":"°C","relay1":"ON","relay2":"OFF",)"
            R"("time":1700000000123})");
  EXPECT_EQ(statePayload(record(-5, 1000, 1), 0),
            R"({"temperature":-0.5,"humidity":100.0,"unit":"°F","relay1":"ON","relay2":"OFF"})");
  // kErrorReading in either field is sent as JSON null, not as a number.
  EXPECT_EQ(statePayload(record(kErrorReading, kErrorReading, 0), 0),
            R"({"temperature":null,"humidity":null,"unit":"°C","relay1":"ON","relay2":"OFF"})");
}

TEST(MqttMessages, LineCarriesTheThreadsStateAndEachBlocksCounters) {
  DeviceStatus status;
  status.state = DeviceThreadState::kPolling;
  status.msSinceDecode = 120;
  status.lastError = "Error read 10 register !!!";
  // Without a health snapshot there is no "blocks" member. Counters that were never set print as
  // 0, and lastError goes out as a JSON string.
  EXPECT_EQ(linePayload(status, nullptr),
            R"({"state":"polling","msSinceDecode":120,"silentPolls":0,"queuedWrites":0,)"
            R"("lastError":"Error read 10 register !!!"})");

  // Block 1 gets a timeout with no reply time and a wrong-function reply taking 2500 µs; block 0
  // is never counted; the version row gets one good reply.
  LineHealth health;
  health.count(1, LinkOutcome::kTimeout, std::nullopt);
  health.count(1, LinkOutcome::kWrongFunction, std::chrono::microseconds(2500));
  health.count(LineHealth::kVersionRow, LinkOutcome::kGood, std::chrono::microseconds(90));
  const LineHealth::Snapshot line = health.snapshot();
  const std::string payload = linePayload(status, &line);
  // Block 0 is listed even though it was never counted: all zeros, and a null p95 because it has
  // no reply times.
  EXPECT_NE(payload.find(R"({"block":"0 register","requests":0,"good":0,"timeouts":0,)"
                         R"("crcErrors":0,"exceptions":0,"wrongReplies":0,"p95ReplyUs":null})"),
            std::string::npos)
      << payload;
  // Block 1 appears as "10 register". Both outcomes count as requests, and the wrong function
  // counts under wrongReplies. The p95 figure is left unmatched because only its member name is
  // fixed here.
  EXPECT_NE(payload.find(R"({"block":"10 register","requests":2,"good":0,"timeouts":1,)"
                         R"("crcErrors":0,"exceptions":0,"wrongReplies":1,"p95ReplyUs":)"),
            std::string::npos);
  EXPECT_NE(payload.find(R"({"block":"version","requests":1,"good":1,)"), std::string::npos);
}

TEST(MqttMessages, TopicsComeFromTheMachineTheLineAndTheId) {
  // The prefix is "zol", then the machine, then the line. A leading "/dev/" is dropped; each other
  // '/', ' ', '#' and '+' becomes '_'; ':' is kept; an empty machine leaves its level out.
  EXPECT_EQ(defaultTopicPrefix("pi", "/dev/ttyUSB0"), "zol/pi/ttyUSB0");
  EXPECT_EQ(defaultTopicPrefix("pi", "/dev/serial/by-id/usb #1"), "zol/pi/serial_by-id_usb__1");
  EXPECT_EQ(defaultTopicPrefix("", "COM3"), "zol/COM3");
  EXPECT_EQ(defaultTopicPrefix("a+b", "tcp:h/x"), "zol/a_b/tcp:h_x");
  // '+' and the control byte become '_', and the byte that is not UTF-8 is expected back
  // re-encoded as two UTF-8 bytes.
  EXPECT_EQ(topicLevel("a+b\x01\xE9"), "a_b_\xC3\xA9");

  // Every topic comes from this one prefix. commands is a single subscription with '+' standing
  // for any id.
  const MqttTopics topics("zol/pi/ttyUSB0");
  EXPECT_EQ(topics.availability, "zol/pi/ttyUSB0/availability");
  EXPECT_EQ(topics.commands, "zol/pi/ttyUSB0/+/set");
  const DeviceTopics device = topics.device(17);
  EXPECT_EQ(device.state, "zol/pi/ttyUSB0/17/state");
  EXPECT_EQ(device.availability, "zol/pi/ttyUSB0/17/availability");
  EXPECT_EQ(device.result, "zol/pi/ttyUSB0/17/result");

  // Only a device's own command topic names it; its answer goes to the
  // topic made from the id, so no other spelling is taken.
  const struct {
    const char* topic;
    std::optional<uint8_t> device;
  } commands[] = {
      {"zol/pi/ttyUSB0/17/set", 17},
      {"zol/pi/ttyUSB0/1/set", 1},
      {"zol/pi/ttyUSB0/247/set", 247},
      {"zol/pi/ttyUSB0/248/set", std::nullopt},
      {"zol/pi/ttyUSB0/0/set", std::nullopt},
      {"zol/pi/ttyUSB0/017/set", std::nullopt},
      {"zol/pi/ttyUSB0/+17/set", std::nullopt},
      {"zol/pi/ttyUSB0//set", std::nullopt},
      {"zol/pi/ttyUSB0/set", std::nullopt},
      {"zol/pi/ttyUSB0/17/result", std::nullopt},
      {"zol/pi/ttyUSB01/7/set", std::nullopt},
      {"zol/pi/ttyUSB0/1/7/set", std::nullopt},
      {"zol/pi/ttyUSB0/99999/set", std::nullopt},
  };
  // For each accepted topic, rebuilding from the id must give the same string. So only 1 to 247,
  // with no leading zero or sign, and exactly one level between the prefix and "set" are taken.
  for (const auto& c : commands) {
    EXPECT_EQ(topics.commandDevice(c.topic), c.device) << c.topic;
    if (c.device) {
      EXPECT_EQ(topics.device(*c.device).command, c.topic);
    }
  }
}

TEST(MqttMessages, DiscoveryNamesEveryEntityWithTheUnitInUse) {
  const MqttTopics topics("zol/pi/ttyUSB0");
  for (const uint8_t tunit : {0, 1}) {
    // The empty last argument means no name or area. The four configurations come in a fixed
    // order: temperature, humidity, relay1, relay2.
    const auto messages = discoveryMessages(topics, 17, record(215, 453, tunit), {});
    ASSERT_EQ(messages.size(), 4u);
    const std::vector<std::string> expectedTopics = {
        "homeassistant/sensor/zol_pi_ttyUSB0_17/temperature/config",
        "homeassistant/sensor/zol_pi_ttyUSB0_17/humidity/config",
        "homeassistant/binary_sensor/zol_pi_ttyUSB0_17/relay1/config",
        "homeassistant/binary_sensor/zol_pi_ttyUSB0_17/relay2/config",
    };
    for (size_t i = 0; i < messages.size(); ++i) {
      const MqttMessage& m = messages[i];
      EXPECT_EQ(m.topic, expectedTopics[i]);
      // Retained, so Home Assistant finds the configurations even when it starts after the
      // program.
      EXPECT_TRUE(m.retain);
      // Unavailable when the program is gone or the device is silent.
      EXPECT_NE(m.payload.find(R"("availability":[{"topic":"zol/pi/ttyUSB0/availability"},)"
                               R"({"topic":"zol/pi/ttyUSB0/17/availability"}],)"
                               R"("availability_mode":"all")"),
                std::string::npos)
          << m.payload;
      EXPECT_NE(m.payload.find(R"("state_topic":"zol/pi/ttyUSB0/17/state")"), std::string::npos);
      // The identifier is the prefix with '/' made '_', plus the id. The same string is the node
      // level of each config topic.
      EXPECT_NE(m.payload.find(R"("identifiers":["zol_pi_ttyUSB0_17"])"), std::string::npos);
      // With no name given, the device is named from the record's model followed by the id.
      EXPECT_NE(m.payload.find(R"("name":"ZOL/2R #1 17")"), std::string::npos);
      EXPECT_NE(m.payload.find(R"("sw_version":"v2.14")"), std::string::npos);
    }
    const std::string unit = tunit == 0 ? "°C" : "°F";
    EXPECT_NE(messages[0].payload.find(R"("unit_of_measurement":")" + unit + "\""),
              std::string::npos);
    EXPECT_NE(messages[0].payload.find(R"("device_class":"temperature")"), std::string::npos);
    EXPECT_NE(messages[1].payload.find(R"("unit_of_measurement":"%")"), std::string::npos);
    // Each relay's binary sensor reads its own field out of the shared state JSON through this
    // template.
    EXPECT_NE(messages[2].payload.find(R"("value_template":"{{ value_json.relay1 }}")"),
              std::string::npos);
  }
}

// A name changes what Home Assistant shows, never an id or a topic.
TEST(MqttMessages, DiscoveryTakesTheNameForTheDeviceOnly) {
  const MqttTopics topics("zol/pi/ttyUSB0");
  const auto plain = discoveryMessages(topics, 3, record(215, 453, 0), {});
  // The name holds a byte that is not UTF-8 and quotes that need escaping; the second text is the
  // area.
  const auto named =
      discoveryMessages(topics, 3, record(215, 453, 0), {"K\xFChlraum \"2\"", "Keller"});
  ASSERT_EQ(named.size(), plain.size());
  for (size_t i = 0; i < named.size(); ++i) {
    // Topics match the unnamed ones, so a name never reaches a topic or an id.
    EXPECT_EQ(named[i].topic, plain[i].topic);
    // The quotes are expected escaped and the lone byte re-encoded as UTF-8 inside the device's
    // name.
    EXPECT_NE(named[i].payload.find(R"("device":{"identifiers":["zol_pi_ttyUSB0_3"],)"
                                    "\"name\":\"K\xC3\xBChlraum \\\"2\\\"\""),
              std::string::npos)
        << named[i].payload;
    EXPECT_NE(named[i].payload.find(R"("suggested_area":"Keller")"), std::string::npos);
    // With no area given, the member is left out entirely rather than sent empty.
    EXPECT_EQ(plain[i].payload.find("suggested_area"), std::string::npos);
  }
}

}  // namespace
}  // namespace zol
