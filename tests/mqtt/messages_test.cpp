// What goes to the broker, built from a record: the state with exact
// decimals, and discovery configurations that follow the unit and the prefix.
#include "mqtt/messages.h"

#include <gtest/gtest.h>

namespace zol {
namespace {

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

TEST(MqttMessages, StateCarriesTenthsAsExactDecimalsAndErrorsAsNull) {
  EXPECT_EQ(statePayload(record(215, 453, 0), 1700000000123),
            R"({"temperature":21.5,"humidity":45.3,"unit":"°C","relay1":"ON","relay2":"OFF",)"
            R"("time":1700000000123})");
  EXPECT_EQ(statePayload(record(-5, 1000, 1), 0),
            R"({"temperature":-0.5,"humidity":100.0,"unit":"°F","relay1":"ON","relay2":"OFF"})");
  EXPECT_EQ(statePayload(record(kErrorReading, kErrorReading, 0), 0),
            R"({"temperature":null,"humidity":null,"unit":"°C","relay1":"ON","relay2":"OFF"})");
}

TEST(MqttMessages, LineCarriesTheThreadsStateAndEachBlocksCounters) {
  DeviceStatus status;
  status.state = DeviceThreadState::kPolling;
  status.msSinceDecode = 120;
  status.lastError = "Error read 10 register !!!";
  EXPECT_EQ(linePayload(status, nullptr),
            R"({"state":"polling","msSinceDecode":120,"silentPolls":0,"queuedWrites":0,)"
            R"("lastError":"Error read 10 register !!!"})");

  LineHealth health;
  health.count(1, LinkOutcome::kTimeout, std::nullopt);
  health.count(1, LinkOutcome::kWrongFunction, std::chrono::microseconds(2500));
  health.count(LineHealth::kVersionRow, LinkOutcome::kGood, std::chrono::microseconds(90));
  const LineHealth::Snapshot line = health.snapshot();
  const std::string payload = linePayload(status, &line);
  EXPECT_NE(payload.find(R"({"block":"0 register","requests":0,"good":0,"timeouts":0,)"
                         R"("crcErrors":0,"exceptions":0,"wrongReplies":0,"p95ReplyUs":null})"),
            std::string::npos)
      << payload;
  EXPECT_NE(payload.find(R"({"block":"10 register","requests":2,"good":0,"timeouts":1,)"
                         R"("crcErrors":0,"exceptions":0,"wrongReplies":1,"p95ReplyUs":)"),
            std::string::npos);
  EXPECT_NE(payload.find(R"({"block":"version","requests":1,"good":1,)"), std::string::npos);
}

TEST(MqttMessages, TopicsAreMadeSafeFromTheDevicesOwnText) {
  EXPECT_EQ(defaultTopicPrefix("ZOL/2R #1", 17), "zol/ZOL_2R__1-17");
  EXPECT_EQ(defaultTopicPrefix("", 3), "zol/device-3");
  EXPECT_EQ(topicLevel("a+b\x01\xE9"), "a_b_\xC3\xA9");
}

TEST(MqttMessages, DiscoveryNamesEveryEntityWithTheUnitInUse) {
  const MqttTopics topics(defaultTopicPrefix("ZOL/2R #1", 17));
  for (const uint8_t tunit : {0, 1}) {
    const auto messages = discoveryMessages(topics, record(215, 453, tunit), 17);
    ASSERT_EQ(messages.size(), 4u);
    const std::vector<std::string> expectedTopics = {
        "homeassistant/sensor/zol_ZOL_2R__1-17/temperature/config",
        "homeassistant/sensor/zol_ZOL_2R__1-17/humidity/config",
        "homeassistant/binary_sensor/zol_ZOL_2R__1-17/relay1/config",
        "homeassistant/binary_sensor/zol_ZOL_2R__1-17/relay2/config",
    };
    for (size_t i = 0; i < messages.size(); ++i) {
      const MqttMessage& m = messages[i];
      EXPECT_EQ(m.topic, expectedTopics[i]);
      EXPECT_TRUE(m.retain);
      EXPECT_NE(m.payload.find(R"("availability_topic":"zol/ZOL_2R__1-17/availability")"),
                std::string::npos);
      EXPECT_NE(m.payload.find(R"("state_topic":"zol/ZOL_2R__1-17/state")"), std::string::npos);
      EXPECT_NE(m.payload.find(R"("identifiers":["zol_ZOL_2R__1-17"])"), std::string::npos);
      EXPECT_NE(m.payload.find(R"("sw_version":"v2.14")"), std::string::npos);
    }
    const std::string unit = tunit == 0 ? "°C" : "°F";
    EXPECT_NE(messages[0].payload.find(R"("unit_of_measurement":")" + unit + "\""),
              std::string::npos);
    EXPECT_NE(messages[0].payload.find(R"("device_class":"temperature")"), std::string::npos);
    EXPECT_NE(messages[1].payload.find(R"("unit_of_measurement":"%")"), std::string::npos);
    EXPECT_NE(messages[2].payload.find(R"("value_template":"{{ value_json.relay1 }}")"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace zol
