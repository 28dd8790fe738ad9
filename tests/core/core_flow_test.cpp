// The core as zol-server runs it: it finds the device by itself, polls it,
// tells its listeners, and closes in order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "tests/core/core_fixture.h"

namespace zol::testing {
namespace {

using namespace std::chrono_literals;

// True when something accepts a TCP connection on the loopback port.
bool accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A port without a device comes first: the core goes on to the next one,
// finds the device, reads its version and polls without being asked.
TEST_F(CoreTest, FindsTheDeviceOnTheSecondPortAndPollsByItself) {
  startSimulator();
  sim::SimulatorConfig silentConfig;
  silentConfig.slaveId = 3;
  sim::Simulator empty(silentConfig);
  ASSERT_TRUE(empty.start());
  empty.setSilent(true);
  simulator->setInputRegister(0, 215);

  CoreOptions o = options({empty.portPath(), simulator->portPath()});
  o.autoConnect = true;
  // Long enough for the device to answer its probe on a busy machine.
  o.device.timings.searchTimeoutMs = 20;
  startCore(std::move(o), true);
  ASSERT_TRUE(eventually([&] { return core->state().record().temperature == 215; }, 60s));
  const DeviceStatus status = core->state().status();
  EXPECT_EQ(status.state, DeviceThreadState::kPolling);
  EXPECT_EQ(status.portName, simulator->portPath());
  EXPECT_EQ(status.slaveId, kSimId);
  EXPECT_EQ(core->state().record().model, "ZOL-2R display");
  EXPECT_TRUE(listener.logHas("2 port(s) found"));
  EXPECT_TRUE(listener.logHas("1 device(s) found"));
  // Every id of the empty port was tried, in order, before the device's port.
  const auto probes = empty.receivedBytes();
  ASSERT_GE(probes.size(), 247u * 8);
  for (size_t id = 1; id <= 247; ++id) EXPECT_EQ(probes[(id - 1) * 8], id);
  const ConsoleView view = core->view();
  EXPECT_EQ(view.ports.size(), 2u);
  EXPECT_EQ(view.ids, std::vector<uint8_t>{kSimId});
  EXPECT_EQ(view.serialLabel, "19200,Even,8,1");
}

// With --id only that id is asked, and with no device the core says so
// and tries again after its pause, until the device is there.
TEST_F(CoreTest, OnlyTheGivenIdAndRetriesUntilTheDeviceAnswers) {
  startSimulator();
  simulator->setSilent(true);
  CoreOptions o = options({simulator->portPath()});
  o.autoConnect = true;
  o.onlyId = kSimId;
  startCore(std::move(o), true);
  ASSERT_TRUE(
      eventually([&] { return listener.logHas("No device answered; trying again in 1 s"); }));
  ASSERT_TRUE(eventually([&] { return simulator->requestCount() >= 2; }));
  const auto received = simulator->receivedBytes();
  for (size_t i = 0; i < received.size(); i += 8) EXPECT_EQ(received[i], kSimId);
  simulator->setSilent(false);
  ASSERT_TRUE(waitForState(DeviceThreadState::kPolling));
}

// Errors reach the log at the next tick and the readings become 9999;
// closing shows 9999 while the server still answers, then stops it.
TEST_F(CoreTest, TickLogsErrorsAndCloseKeepsServingDuringTheWait) {
  startCore(options({}));
  takeTheNoPortError();
  core->state().updateRecord([](DATA_ZOL& r) { r.temperature = 215; });
  core->state().ReportError("Error read 0 register !!!");
  EXPECT_TRUE(core->tick().errorShown);
  EXPECT_EQ(listener.log().back(), "Error read 0 register !!!");
  EXPECT_EQ(core->state().record().temperature, 9999);
  EXPECT_FALSE(core->tick().errorShown);

  const uint16_t port = core->httpPort();
  ASSERT_NE(port, 0);
  core->state().updateRecord([](DATA_ZOL& r) { r.temperature = 215; });
  auto closing = std::async(std::launch::async, [&] { core->close(); });
  ASSERT_TRUE(eventually([&] { return core->state().record().temperature == 9999; }));
  EXPECT_TRUE(accepts(port));
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(accepts(port));
  EXPECT_TRUE(core->state().stopRequested());
}

TEST_F(CoreTest, ABrowserThatCannotBeOpenedIsLoggedWithTheAddress) {
  CoreOptions o = options({});
  std::vector<std::string> asked;
  o.openBrowser = [&](const std::string& address) {
    asked.push_back(address);
    return false;
  };
  startCore(std::move(o));
  takeTheNoPortError();
  core->requestStart(true);
  EXPECT_FALSE(core->tick().browserOpened);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(listener.logHas("No web browser could be opened; open " + asked[0] + " by hand"));
}

// A settings file with a bad value: the default for that key, one log line
// naming it, and the file left as it was.
TEST_F(CoreTest, BadSettingsAreLoggedAndTheFileIsLeftAlone) {
  const auto file = dir.path() / "settings.INI";
  const std::string text = "[PC]\nBaud=9600\nParity=7\nStopBits=0\nSize=8\n";
  std::ofstream(file) << text;
  startCore(options({}));
  EXPECT_EQ(core->serialParameters().baudRate, 9600);
  EXPECT_EQ(core->serialParameters().parityCode, 2);
  const auto log = listener.log();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.front().find("Parity"), std::string::npos) << log.front();
  std::ifstream in(file);
  const std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, text);
}

TEST_F(CoreTest, AServerThatCannotBindStartsNoDeviceThread) {
  startCore(options({}));
  CoreOptions second = options({});
  second.httpPort = core->httpPort();
  Core other(std::move(second));
  std::string error;
  EXPECT_FALSE(other.startUp(error, false));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(other.deviceThreadStarted());
  EXPECT_FALSE(other.serverRunning());
}

}  // namespace
}  // namespace zol::testing
