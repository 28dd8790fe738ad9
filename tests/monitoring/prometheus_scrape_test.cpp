// A real Prometheus, started by the test on loopback, scrapes the program
// polling the simulated device; its query API returns the device's reading,
// joined with the device's info series.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/core_fixture.h"
#include "tests/server/child_process.h"

namespace zol::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(CoreTest, PrometheusScrapesTheDevicesTemperature) {
  startSimulator();
  simulator->setInputRegister(0, 215);
  CoreOptions o = options({simulator->portPath()});
  o.autoConnect = true;
  o.onlyId = kSimId;
  startCore(std::move(o), true);
  ASSERT_TRUE(eventually([&] { return core->state().record().temperature == 215; }));

  const std::filesystem::path config = dir.path() / "prometheus.yml";
  std::ofstream(config) << "global:\n  scrape_interval: 1s\n"
                        << "scrape_configs:\n  - job_name: zol\n    static_configs:\n"
                        << "      - targets: ['127.0.0.1:" << core->httpPort() << "']\n";
  const uint16_t promPort = freeLoopbackPort();
  ChildProcess prometheus;
  ASSERT_TRUE(prometheus.start(
      "/usr/bin/prometheus",
      {"--config.file=" + config.string(), "--storage.tsdb.path=" + (dir.path() / "tsdb").string(),
       "--web.listen-address=127.0.0.1:" + std::to_string(promPort), "--log.level=error"}));

  // The reading joined with its device's info series, as a dashboard asks.
  HttpAnswer answer;
  const bool scraped = eventually(
      [&] {
        answer = httpGet(promPort,
                         "/api/v1/query?query=zol_temperature%20*%20on(line,id)%20"
                         "group_left(model,name)%20zol_device_info");
        return answer.body.find("\"21.5\"") != std::string::npos;
      },
      60s);
  ASSERT_TRUE(scraped) << answer.status << " " << answer.body;
  EXPECT_NE(answer.body.find(R"("model":"ZOL-2R display")"), std::string::npos);
  EXPECT_NE(answer.body.find(R"("unit":"celsius")"), std::string::npos);
  EXPECT_NE(answer.body.find(R"("id":"17")"), std::string::npos);
  EXPECT_NE(answer.body.find(R"("line":")" + simulator->portPath() + "\""), std::string::npos);

  // The scrapes themselves are counted: each one sees those before it.
  EXPECT_TRUE(eventually(
      [&] {
        answer = httpGet(promPort, "/api/v1/query?query=zol_http_requests_total");
        return answer.body.find(R"("status":"200")") != std::string::npos;
      },
      30s))
      << answer.body;
}

}  // namespace
}  // namespace zol::testing
