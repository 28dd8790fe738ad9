// The link against the simulated device: real frames, real register
// values and the faults a real line has.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "link/rtu_link.h"
#include "tools/simulator.h"

namespace zol::test {
namespace {

using Clock = std::chrono::steady_clock;

class SimulatorLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(link.OpenPort(sim.portPath(), 19200, 2, 0, 8, kTimeoutMs), 0);
  }

  // Large, so that a failure which waited out the time-out shows.
  static constexpr int32_t kTimeoutMs = 3000;
  sim::Simulator sim;
  RtuLink link;
};

TEST_F(SimulatorLink, ReadsWritesAndReadsTheVersion) {
  uint8_t data[34] = {};
  ASSERT_EQ(link.ReadRegisters(data, 1, 3, 100, 17).code, 0);
  for (int k = 0; k < 17; ++k) {
    EXPECT_EQ(data[2 * k] << 8 | data[2 * k + 1], sim.holdingRegister(100 + k)) << k;
  }
  ASSERT_EQ(link.ReadRegisters(data, 1, 4, 0, 1).code, 0);
  EXPECT_EQ(data[0] << 8 | data[1], sim.inputRegister(0));

  EXPECT_EQ(link.WriteSingleRegister(1, 2015, 0xFFFB).code, 0);
  ASSERT_EQ(sim.writeLog().size(), 1u);
  EXPECT_EQ(sim.writeLog()[0].registerAddress, 2015);
  EXPECT_EQ(sim.writeLog()[0].value, 0xFFFB);

  std::string text;
  const Clock::time_point began = Clock::now();
  EXPECT_EQ(link.ReadVersion(1, text).code, 0);
  EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(kTimeoutMs));
  EXPECT_EQ(text, sim::SimulatorConfig{}.versionText);
}

TEST_F(SimulatorLink, FaultsOfTheLineGiveTheirCodes) {
  struct Case {
    const char* name;
    std::function<void(sim::Simulator&)> inject;
    int32_t result;
    bool waitsOutTimeout;
  };
  const Case cases[] = {
      {"corrupted CRC", [](sim::Simulator& s) { s.corruptNextReplies(1); }, -1, false},
      {"another function", [](sim::Simulator& s) { s.wrongFunctionNextReplies(1); }, -1, false},
      {"exception", [](sim::Simulator& s) { s.setExceptionRange(2000, 2006); }, -4, false},
      {"silence", [](sim::Simulator& s) { s.setSilent(true); }, -4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject(sim);
    uint8_t data[14] = {0xEE};
    const Clock::time_point began = Clock::now();
    const LinkResult result = link.ReadRegisters(data, 1, 3, 2000, 7);
    EXPECT_EQ(result.code, c.result);
    if (!c.waitsOutTimeout) {
      EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(kTimeoutMs));
    }
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_FALSE(result.portVanished);
    sim.setSilent(false);
    sim.clearExceptionRange();
    // The line is sound again for the next exchange.
    EXPECT_EQ(link.ReadRegisters(data, 1, 3, 2000, 7).code, 0);
  }
}

TEST_F(SimulatorLink, RefusedWriteIsAnExceptionAndNotApplied) {
  sim.setExceptionRange(2015, 2015, 3);
  EXPECT_EQ(link.WriteSingleRegister(1, 2015, 4).code, -4);
  EXPECT_TRUE(sim.writeLog().empty());
}

TEST_F(SimulatorLink, UnpluggedPortVanishesAndOpensAgainOnceBack) {
  sim.unplug();
  uint8_t data[2] = {};
  const LinkResult lost = link.ReadRegisters(data, 1, 4, 0, 1);
  EXPECT_NE(lost.code, 0);
  EXPECT_TRUE(lost.portVanished);
  EXPECT_EQ(link.ClosePort(), 0);
  EXPECT_EQ(link.OpenPort(sim.portPath(), 19200, 2, 0, 8, kTimeoutMs), -3);

  ASSERT_TRUE(sim.replug());
  ASSERT_EQ(link.OpenPort(sim.portPath(), 19200, 2, 0, 8, kTimeoutMs), 0);
  const LinkResult back = link.ReadRegisters(data, 1, 4, 0, 1);
  EXPECT_EQ(back.code, 0);
  EXPECT_FALSE(back.portVanished);
}

// A reply later than its request's time-out comes in just after the next
// request, with the same shape and a good CRC; the device's own reply to that
// request follows it. The second read must get its own register, not the
// late reply to the first.
TEST(SimulatorLinkLateReply, AReplyAfterItsTimeOutIsNotTakenForTheNextOne) {
  sim::Simulator sim;
  ASSERT_TRUE(sim.start());
  sim.setInputRegister(0, 215);
  sim.setInputRegister(10, 523);
  RtuLink link;
  ASSERT_EQ(link.OpenPort(sim.portPath(), 19200, 2, 0, 8, 300), 0);
  uint8_t data[2] = {};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    sim.delayNextReplies(1, std::chrono::milliseconds(450));
    EXPECT_EQ(link.ReadRegisters(data, 1, 4, 0, 1).code, -4);  // waits out its 300 ms
    ASSERT_EQ(link.ReadRegisters(data, 1, 4, 10, 1).code, 0);
    EXPECT_EQ(data[0] << 8 | data[1], 523);
    // Once settled, a read takes the first good reply as before.
    ASSERT_EQ(link.ReadRegisters(data, 1, 4, 0, 1).code, 0);
    EXPECT_EQ(data[0] << 8 | data[1], 215);
  }
}

// Several late replies in a row: each request after a time-out waits for the
// late reply and drops it, so no read ever takes another register's value.
TEST(SimulatorLinkLateReply, LateRepliesInARowAreWaitedOutAndDropped) {
  sim::Simulator sim;
  ASSERT_TRUE(sim.start());
  sim.setInputRegister(0, 215);
  sim.setInputRegister(10, 523);
  RtuLink link;
  ASSERT_EQ(link.OpenPort(sim.portPath(), 19200, 2, 0, 8, 300), 0);
  sim.delayNextReplies(3, std::chrono::milliseconds(450));
  uint8_t data[2] = {};
  int answered = 0;
  for (int read = 0; read < 8; ++read) {
    const int32_t reg = read % 2 == 0 ? 0 : 10;
    data[0] = data[1] = 0;
    if (link.ReadRegisters(data, 1, 4, reg, 1).code != 0) continue;
    ++answered;
    EXPECT_EQ(data[0] << 8 | data[1], reg == 0 ? 215 : 523) << "read " << read;
  }
  EXPECT_EQ(answered, 5);  // the three late ones time out, every later one is answered
}

}  // namespace
}  // namespace zol::test
