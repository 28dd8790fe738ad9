// "/metrics": the text format byte for byte where it matters (escaping,
// numbers), readings left out until they are real, the route and its
// switch, and the whole reply checked by Prometheus' own promtool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "web/metrics_endpoint.h"
#include "web/metrics_text.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

TEST(MetricsText, EscapesLabelsAndHelpAndWritesNumbersAsTheFormatDoes) {
  MetricsText text;
  text.family("x", "gauge", "a \\ b\nc \"q\"");
  text.sample("x", {{"model", "ZOL \"2R\"\\\nx"}, {"id", "3"}}, 21.5);
  text.sample("x", {}, 4600000);
  EXPECT_EQ(text.text(),
            "# HELP x a \\\\ b\\nc \"q\"\n"
            "# TYPE x gauge\n"
            "x{model=\"ZOL \\\"2R\\\"\\\\\\nx\",id=\"3\"} 21.5\n"
            "x 4600000\n");
  EXPECT_EQ(metricValue(-0.5), "-0.5");
  EXPECT_EQ(metricValue(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(metricValue(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(metricValue(-std::numeric_limits<double>::infinity()), "-Inf");
}

class MetricsTest : public WebTest {
 protected:
  void decode(int32_t temperature, int32_t humidity, uint8_t tunit) {
    state.setLink("/dev/ttyUSB0", 17, LineParameters{});
    state.setThreadState(DeviceThreadState::kPolling);
    state.updateRecord([&](DATA_ZOL& r) {
      r.temperature = temperature;
      r.humidity = humidity;
      r.tunit = tunit;
      r.stateRe1 = "ON";
      r.stateRe2 = "OFF";
      r.model = "ZOL \"2R\"\\ display\xE9";  // a device's text may hold anything
      r.firmware = "v2.14";
    });
    state.markDecoded();
  }
  std::string metrics() {
    HttpFigures http;
    http.count(200);
    http.count(200);
    http.count(404);
    return metricsReply(state.record(), state.status(), http, processFigures());
  }
};

TEST_F(MetricsTest, ReadingsAppearOnlyOnceTheDeviceGaveThem) {
  std::string text = metrics();
  EXPECT_NE(text.find("# TYPE zol_temperature gauge\n"), std::string::npos);
  EXPECT_EQ(text.find("zol_temperature{"), std::string::npos);
  EXPECT_EQ(text.find("zol_relay_on{"), std::string::npos);
  EXPECT_NE(text.find("state=\"scanning\"} 1\n"), std::string::npos);

  decode(-55, 453, 1);
  text = metrics();
  const std::string device = R"(port="/dev/ttyUSB0",id="17",model="ZOL \"2R\"\\ display)"
                             "\xC3\xA9"
                             R"(",firmware="v2.14")";
  EXPECT_NE(text.find("zol_temperature{" + device + ",unit=\"fahrenheit\"} -5.5\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("zol_humidity_percent{" + device + "} 45.3\n"), std::string::npos);
  EXPECT_NE(text.find("zol_relay_on{" + device + ",relay=\"1\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("zol_relay_on{" + device + ",relay=\"2\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("zol_device_thread_state{" + device + ",state=\"polling\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("zol_http_requests_total{status=\"200\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("zol_http_requests_total{status=\"404\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("zol_process_resident_memory_bytes "), std::string::npos);

  // The error readings are the program's, not the device's.
  state.setErrorReadings();
  text = metrics();
  EXPECT_EQ(text.find("zol_temperature{"), std::string::npos);
  EXPECT_EQ(text.find("zol_humidity_percent{"), std::string::npos);
}

TEST_F(MetricsTest, PromtoolAcceptsTheReply) {
  decode(215, 453, 0);
  const std::string text = metrics();
  FILE* promtool = ::popen("promtool check metrics > /dev/null 2>&1", "w");
  ASSERT_NE(promtool, nullptr);
  std::fwrite(text.data(), 1, text.size(), promtool);
  const int status = ::pclose(promtool);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
}

TEST_F(MetricsTest, ServedAtItsPathUnlessTurnedOff) {
  Reply reply = handle(get("/metrics"));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.contentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(reply.body.find("# TYPE zol_http_requests_total counter"), std::string::npos);
  // Like the other readings, no login is needed; the Host check still holds.
  TestRequest foreign = get("/metrics");
  foreign.host = "attacker.example";
  EXPECT_EQ(handle(foreign).status, 403u);

  context.metrics = false;
  EXPECT_EQ(handle(get("/metrics")).status, 404u);
}

}  // namespace
}  // namespace zol::test
