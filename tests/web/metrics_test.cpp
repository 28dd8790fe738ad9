// "/metrics": the text format byte for byte where it matters (escaping,
// numbers), readings left out until they are real, a series per device of
// the line with its names apart, the route and its switch, and the whole
// reply checked by Prometheus' own promtool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>

#include "settings/device_name_book.h"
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
  // Device 3 beside the default one: celsius, relays the other way round,
  // its humidity the error reading, and silent since its last decode.
  void addDeviceThree() {
    state.setOtherDevices({3});
    state.storeDecode(
        [](DATA_ZOL& r) {
          r.temperature = 231;
          r.humidity = kErrorReading;
          r.tunit = 0;
          r.stateRe1 = "OFF";
          r.stateRe2 = "ON";
          r.model = "ZOL-2R";
          r.firmware = "v1";
        },
        true, 3, {});
    state.noteRead(true, 3);
    state.noteRead(false, 3);
  }
  // `names` stand in for what the settings file holds; any text may come
  // from there, so the escaping is shown with what the file itself refuses.
  std::string metrics(const std::map<uint8_t, DeviceNames>& names = {}) {
    HttpFigures http;
    http.count(200);
    http.count(200);
    http.count(404);
    const LineHealth::Snapshot line = health.snapshot();
    std::vector<MetricsDevice> devices = metricsDevices(state, nullptr);
    for (MetricsDevice& d : devices) {
      if (names.count(d.id)) d.names = names.at(d.id);
    }
    return metricsReply(state.status(), devices, &line, http, processFigures());
  }
  LineHealth health;
};

TEST_F(MetricsTest, ReadingsAppearOnlyOnceTheDeviceGaveThem) {
  std::string text = metrics();
  EXPECT_NE(text.find("# TYPE zol_temperature gauge\n"), std::string::npos);
  EXPECT_EQ(text.find("zol_temperature{"), std::string::npos);
  EXPECT_EQ(text.find("zol_relay_on{"), std::string::npos);
  EXPECT_EQ(text.find("zol_device_info{"), std::string::npos);
  EXPECT_NE(text.find("state=\"scanning\"} 1\n"), std::string::npos);

  decode(-55, 453, 1);
  text = metrics();
  const std::string device = R"(line="/dev/ttyUSB0",id="17")";
  EXPECT_NE(text.find("zol_temperature{" + device + ",unit=\"fahrenheit\"} -5.5\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("zol_humidity_percent{" + device + "} 45.3\n"), std::string::npos);
  EXPECT_NE(text.find("zol_http_requests_total{status=\"200\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("zol_http_requests_total{status=\"404\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("zol_process_resident_memory_bytes "), std::string::npos);

  // The error readings are the program's, not the device's.
  state.setErrorReadings();
  text = metrics();
  EXPECT_EQ(text.find("zol_temperature{"), std::string::npos);
  EXPECT_EQ(text.find("zol_humidity_percent{"), std::string::npos);
}

// Each device of the line has its own series, named by line and id alone;
// its names, model and firmware are only in its info series, escaped.
TEST_F(MetricsTest, OneSeriesPerDeviceOfTheLineAndItsNamesApart) {
  decode(-55, 453, 1);
  addDeviceThree();
  const std::string text = metrics({{17, {"Cold \"room\"\nB", "Hall \\2"}}, {3, {"Stor\xE9", ""}}});
  const std::string d17 = R"(line="/dev/ttyUSB0",id="17")";
  const std::string d3 = R"(line="/dev/ttyUSB0",id="3")";
  const std::string present[] = {
      "zol_device_info{" + d17 + R"(,name="Cold \"room\"\nB",location="Hall \\2",)" +
          R"(model="ZOL \"2R\"\\ display)"
          "\xC3\xA9"
          R"(",firmware="v2.14"} 1)",
      "zol_device_info{" + d3 + ",name=\"Stor\xC3\xA9\",location=\"\",model=\"ZOL-2R\"," +
          "firmware=\"v1\"} 1",
      "zol_device_up{" + d17 + "} 1",
      "zol_device_up{" + d3 + "} 0",
      "zol_temperature{" + d17 + ",unit=\"fahrenheit\"} -5.5",
      "zol_temperature{" + d3 + ",unit=\"celsius\"} 23.1",
      "zol_humidity_percent{" + d17 + "} 45.3",
      "zol_relay_on{" + d17 + ",relay=\"1\"} 1",
      "zol_relay_on{" + d17 + ",relay=\"2\"} 0",
      "zol_relay_on{" + d3 + ",relay=\"1\"} 0",
      "zol_relay_on{" + d3 + ",relay=\"2\"} 1",
      // The thread, the queue and the counters are the line's.
      R"(zol_device_thread_state{line="/dev/ttyUSB0",state="polling"} 1)",
      R"(zol_queued_writes{line="/dev/ttyUSB0"} 0)",
      R"(zol_line_requests_total{line="/dev/ttyUSB0",block="0 register"} 0)",
  };
  for (const std::string& sample : present) {
    EXPECT_NE(text.find("\n" + sample + "\n"), std::string::npos) << sample << "\n" << text;
  }
  // Device 3's humidity is its error reading.
  EXPECT_EQ(text.find("zol_humidity_percent{" + d3), std::string::npos);
  EXPECT_NE(text.find("zol_seconds_since_decode{" + d3 + "} "), std::string::npos);
  // A new name starts no new series: only the info lines carry names.
  size_t named = 0;
  for (size_t at = text.find("name=\""); at != std::string::npos; at = text.find("name=\"", at + 1))
    ++named;
  EXPECT_EQ(named, 2u) << text;
}

// The value of the sample of `family` whose labels end with `labels`.
std::optional<double> valueOf(const std::string& text, const std::string& family,
                              const std::string& labels) {
  const std::string tail = labels + "} ";
  for (size_t at = text.find("\n" + family + "{"); at != std::string::npos;
       at = text.find("\n" + family + "{", at + 1)) {
    const size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    const size_t close = line.rfind("} ");
    if (close + 2 >= tail.size() && line.compare(close + 2 - tail.size(), tail.size(), tail) == 0) {
      return std::stod(line.substr(close + 2));
    }
  }
  return std::nullopt;
}

TEST_F(MetricsTest, LineCountersPerBlockWithTheirReplyTimes) {
  decode(215, 453, 0);
  using std::chrono::microseconds;
  health.count(0, LinkOutcome::kGood, microseconds(2000));
  health.count(0, LinkOutcome::kGood, microseconds(4000));
  health.count(0, LinkOutcome::kTimeout, std::nullopt);
  health.count(LineHealth::kWriteRow, LinkOutcome::kWrongEcho, microseconds(3000));
  health.count(LineHealth::kWriteRow, LinkOutcome::kCrcError, microseconds(3000));
  const std::string text = metrics();
  const std::string block0 = "block=\"0 register\"";
  const std::string write = "block=\"write\"";
  EXPECT_EQ(valueOf(text, "zol_line_requests_total", block0), 3) << text;
  EXPECT_EQ(valueOf(text, "zol_line_timeouts_total", block0), 1);
  EXPECT_EQ(valueOf(text, "zol_line_crc_errors_total", write), 1);
  EXPECT_EQ(valueOf(text, "zol_line_wrong_replies_total", write + ",kind=\"echo\""), 1);
  EXPECT_EQ(valueOf(text, "zol_line_wrong_replies_total", write + ",kind=\"id\""), 0);
  EXPECT_EQ(valueOf(text, "zol_line_requests_total", "block=\"version\""), 0);
  EXPECT_EQ(valueOf(text, "zol_line_reply_seconds_sum", block0), 0.006);
  EXPECT_EQ(valueOf(text, "zol_line_reply_seconds_count", block0), 2);
  // The 95th percentile lies within 2 % above the slowest of the two replies.
  const auto p95 = valueOf(text, "zol_line_reply_seconds", block0 + ",quantile=\"0.95\"");
  ASSERT_TRUE(p95);
  EXPECT_GE(*p95, 0.004);
  EXPECT_LE(*p95, 0.004 * 1.02);
  // Every series names the line.
  EXPECT_NE(text.find("zol_line_requests_total{line=\"/dev/ttyUSB0\",block="), std::string::npos);
}

// promtool is a Linux program; the Windows build writes the text with the same code.
#ifndef _WIN32
TEST_F(MetricsTest, PromtoolAcceptsTheReply) {
  decode(215, 453, 0);
  addDeviceThree();
  health.count(0, LinkOutcome::kGood, std::chrono::microseconds(2000));
  const std::string text = metrics({{17, {"a \"b\"\\\nc", "d"}}});
  FILE* promtool = ::popen("promtool check metrics > /dev/null 2>&1", "w");
  ASSERT_NE(promtool, nullptr);
  std::fwrite(text.data(), 1, text.size(), promtool);
  const int status = ::pclose(promtool);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
}
#endif

TEST_F(MetricsTest, ServedAtItsPathWithTheNamesUnlessTurnedOff) {
  decode(215, 453, 0);
  std::vector<std::string> problems;
  DeviceNameBook names(web.path() / "names.INI", problems);
  std::string error;
  ASSERT_TRUE(names.set(DeviceKey{"/dev/ttyUSB0", 17}, {"K\xFChlraum", "Halle 2"}, error)) << error;
  context.deviceNames = &names;
  Reply reply = handle(get("/metrics"));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.contentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(reply.body.find("# TYPE zol_http_requests_total counter"), std::string::npos);
  // The settings file's Latin-1 names, in UTF-8 as the format asks.
  EXPECT_NE(reply.body.find(R"(zol_device_info{line="/dev/ttyUSB0",id="17",)"
                            "name=\"K\xC3\xBChlraum\",location=\"Halle 2\","),
            std::string::npos)
      << reply.body;
  // Like the other readings, no login is needed; the Host check still holds.
  TestRequest foreign = get("/metrics");
  foreign.host = "attacker.example";
  EXPECT_EQ(handle(foreign).status, 403u);

  context.metrics = false;
  EXPECT_EQ(handle(get("/metrics")).status, 404u);
}

}  // namespace
}  // namespace zol::test
