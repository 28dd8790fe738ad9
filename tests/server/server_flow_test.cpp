// The real zol-server against the simulated device: it finds the device with
// nobody pressing a button, logs to standard output, serves the site, and ends
// with status 0 on SIGINT and SIGTERM after its closing steps.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <memory>

#include "tests/device/fake_sysfs.h"
#include "tests/server/child_process.h"
#include "tools/simulator.h"

namespace zol::testing {
namespace {

using namespace std::chrono_literals;

// The suite runs once for each value in INSTANTIATE_TEST_SUITE_P, and GetParam() gives that run's
// signal, SIGINT or SIGTERM.
class ServerFlow : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    sim::SimulatorConfig config;
    config.slaveId = 5;
    simulator = std::make_unique<sim::Simulator>(config);
    ASSERT_TRUE(simulator->start()) << simulator->lastError();
    // Input register 0 holds 231, the value the site's live reading must later show as
    // "temperature":231.
    simulator->setInputRegister(0, 231);
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const std::string& line : server.lines()) std::cerr << "server: " << line << "\n";
  }

  TempDir dir;
  std::unique_ptr<sim::Simulator> simulator;
  ChildProcess server;
};

TEST_P(ServerFlow, FindsPollsServesAndClosesOnASignal) {
  const uint16_t port = freeLoopbackPort();
  ASSERT_TRUE(server.start(
      ZOL_SERVER_PATH, {"--port", simulator->portPath(), "--id", "5", "--http-port",
                        std::to_string(port), "--https-port", "0", "--settings", (dir.path() / "server.INI").string()}));
  // These lines must appear in this order: the port search, the device count, then the firmware
  // text the simulator reports.
  ASSERT_TRUE(server.waitForLineContaining("Search for communication ports...", 20s));
  ASSERT_TRUE(server.waitForLineContaining("1 device(s) found", 20s));
  ASSERT_TRUE(server.waitForLineContaining("ZOL-TH v2.14", 20s));

  HttpAnswer live;
  // The site may answer before the first poll has stored a reading, so this retries every 50 ms
  // for up to 20 s.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline;) {
    live = httpGet(port, "/get_temp_hum.cgi");
    if (live.body.find("\"temperature\":231") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(live.body.find("\"temperature\":231"), std::string::npos) << live.body;
  EXPECT_NE(httpGet(port, "/status.cgi").body.find("\"state\":\"polling\""), std::string::npos);
  const HttpAnswer page = httpGet(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  // The console needs a login.
  EXPECT_EQ(httpGet(port, "/console.cgi").status, 403);

  server.signal(GetParam());
  ASSERT_TRUE(server.waitForLineContaining("closing", 10s));
  // During the closing wait the readings become 9999 and the server still answers.
  bool errorReadings = false;
  // The loop has no sleep, so it asks as often as it can within 2 s and catches the short closing
  // phase where readings are 9999.
  for (auto deadline = std::chrono::steady_clock::now() + 2s;
       !errorReadings && std::chrono::steady_clock::now() < deadline;) {
    errorReadings = httpGet(port, "/get_temp_hum.cgi").body.find("\"temperature\":9999") !=
                    std::string::npos;
  }
  EXPECT_TRUE(errorReadings);
  EXPECT_EQ(server.waitForExit(15s), 0);
  // Once the server has exited, nothing answers on the port, and the status expected is 0.
  EXPECT_EQ(httpGet(port, "/status.cgi").status, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerFlow, ::testing::Values(SIGINT, SIGTERM));

TEST(ServerCommandLine, HelpAndBadOptions) {
  ChildProcess help;
  ASSERT_TRUE(help.start(ZOL_SERVER_PATH, {"--help"}));
  EXPECT_TRUE(help.waitForLineContaining("Usage: zol-server [options]", 10s));
  EXPECT_EQ(help.waitForExit(10s), 0);
  ChildProcess bad;
  // An id of 300 is refused on the command line, and the server exits at once with code 2.
  ASSERT_TRUE(bad.start(ZOL_SERVER_PATH, {"--id", "300"}));
  EXPECT_EQ(bad.waitForExit(10s), 2);
}

}  // namespace
}  // namespace zol::testing
