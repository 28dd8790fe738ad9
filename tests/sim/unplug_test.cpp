// The port's life as the program sees it: closed and reopened by the
// program, pulled out and plugged back by the simulator.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "line_client.h"
#include "tools/simulator.h"

namespace zol::sim::test {
namespace {

constexpr uint8_t kId = 1;

bool pathExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool answers(LineClient& client) {
  return client.transact(modbusRequest(kId, 4, 0, 1), 7).size() == 7;
}

TEST(SimulatorPort, ProgramCanCloseReopenAndLockThePort) {
  Simulator sim(SimulatorConfig{.slaveId = kId});
  ASSERT_TRUE(sim.start()) << sim.lastError();
  for (int round = 0; round < 2; ++round) {
    LineClient client(sim.portPath());
    ASSERT_TRUE(client.isOpen());
    // The simulator's own hold on the terminal does not count as a lock.
    EXPECT_EQ(flock(client.fd(), LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(answers(client)) << "round " << round;
  }
}

TEST(SimulatorPort, UnplugHangsUpAndRemovesThePathReplugBringsItBack) {
  Simulator sim(SimulatorConfig{.slaveId = kId});
  ASSERT_TRUE(sim.start()) << sim.lastError();
  const std::string path = sim.portPath();
  LineClient before(path);
  ASSERT_TRUE(answers(before));

  sim.unplug();
  EXPECT_FALSE(pathExists(path));
  pollfd p{before.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  uint8_t byte;
  const ssize_t n = read(before.fd(), &byte, 1);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n;
  EXPECT_FALSE(LineClient(path).isOpen());

  ASSERT_TRUE(sim.replug()) << sim.lastError();
  EXPECT_EQ(sim.portPath(), path);
  LineClient after(path);
  ASSERT_TRUE(after.isOpen());
  EXPECT_TRUE(answers(after));
  EXPECT_EQ(before.receive(1, milliseconds(0)).size(), 0u);
}

TEST(SimulatorPort, StopRemovesThePortAndItsFolder) {
  std::string path;
  {
    Simulator sim;
    ASSERT_TRUE(sim.start()) << sim.lastError();
    path = sim.portPath();
    ASSERT_TRUE(pathExists(path));
    sim.stop();
    EXPECT_FALSE(pathExists(path));
    sim.unplug();  // nothing left to pull: harmless
    EXPECT_FALSE(sim.replug());
  }
  EXPECT_FALSE(pathExists(path.substr(0, path.rfind('/'))));
}

}  // namespace
}  // namespace zol::sim::test
