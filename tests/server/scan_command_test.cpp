// zol-server --scan as a technician runs it: the real binary against a line of
// simulated devices on one pseudo-terminal, the lines it prints and its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "tests/device/fake_sysfs.h"
#include "tests/server/child_process.h"
#include "tools/simulator.h"

namespace zol::testing {
namespace {

using namespace std::chrono_literals;

class ScanCommand : public ::testing::Test {
 protected:
  // Runs zol-server --scan to its end; its exit code, its lines (standard error too) in `lines`.
  int scan(const std::string& port, std::vector<std::string> arguments = {}) {
    ChildProcess program;
    std::vector<std::string> all{"--scan",
                                 "--scan-timeout",
                                 "20",
                                 "--port",
                                 port,
                                 "--settings",
                                 (dir.path() / "zol.INI").string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const int status = program.runToEnd(ZOL_SERVER_PATH, all);
    lines = program.lines();
    return status;
  }

  std::vector<std::string> linesWith(const std::string& part) const {
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const std::string& line) { return line.find(part) != std::string::npos; });
    return out;
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const std::string& line : lines) std::cerr << "zol-server: " << line << "\n";
  }

  TempDir dir;
  std::vector<std::string> lines;
};

TEST_F(ScanCommand, ListsEveryDeviceOnTheLineAndTheSharedAddress) {
  sim::SimulatorConfig config;
  // 3 and 131 send the same version request; two devices answer at 9.
  config.devices = {{.slaveId = 3},
                    {.slaveId = 9},
                    {.slaveId = 9},
                    {.slaveId = 131},
                    {.slaveId = 200, .versionText = "ZOL-TH v3.01\r\nZOL-2R display"}};
  sim::Simulator line(config);
  ASSERT_TRUE(line.start()) << line.lastError();
  const std::string port = line.portPath();

  EXPECT_EQ(scan(port), 0);
  // 200's version request is also 72's, which is not on the line: it is asked.
  // A device is printed once its model is settled, so the order may vary.
  std::vector<std::string> listed = linesWith(port + " id ");
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{
                        port + " id 131: model unknown (id 3 is on the line too)",
                        port + " id 200: ZOL-2R display, firmware ZOL-TH v3.01",
                        port + " id 3: model unknown (id 131 is on the line too)",
                        port + " id 9: two devices may share this address",
                    }));
  EXPECT_EQ(linesWith("3 device(s), 1 address(es) shared").size(), 1u);
}

TEST_F(ScanCommand, SaysWhenNoDeviceAnswersOrNoPortOpens) {
  sim::SimulatorConfig config;
  config.slaveId = 5;
  sim::Simulator line(config);
  ASSERT_TRUE(line.start()) << line.lastError();
  line.setSilent(true);
  EXPECT_EQ(scan(line.portPath()), 1);
  EXPECT_EQ(linesWith("0 device(s), 0 address(es) shared").size(), 1u);

  EXPECT_EQ(scan((dir.path() / "no-such-port").string()), 2);
  EXPECT_EQ(linesWith("cannot open the port").size(), 1u);
}

}  // namespace
}  // namespace zol::testing
