// Each fault the simulator injects does what the program's tests rely on.
#include <gtest/gtest.h>

#include "line_client.h"
#include "link/crc.h"
#include "tools/simulator.h"

namespace zol::sim::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kId = 3;

// Google Test builds a new fixture for each test, so every test gets a freshly started simulator
// and client, and faults set in one test do not carry into the next.
class SimulatorFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.start()) << sim.lastError();
    client = std::make_unique<LineClient>(sim.portPath());
    ASSERT_TRUE(client->isOpen());
  }

  Simulator sim{SimulatorConfig{.slaveId = kId}};
  std::unique_ptr<LineClient> client;
};

TEST_F(SimulatorFaults, SilentDeviceHearsNothingButCountsTheRequest) {
  const uint16_t before = sim.holdingRegister(2000);
  sim.setSilent(true);
  client->send(modbusRequest(kId, 6, 2000, 77));
  // A silent device sends nothing to wait for, so the test syncs on the simulator's request count.
  // The unchanged register and the empty log then show that the write of 77 was not applied.
  ASSERT_TRUE(sim.waitForRequests(1, milliseconds(2000)));
  EXPECT_EQ(sim.holdingRegister(2000), before);
  EXPECT_TRUE(sim.writeLog().empty());

  sim.setSilent(false);
  // The first reply to arrive is the one to this read: the write got none.
  const Bytes reply = client->transact(modbusRequest(kId, 3, 2000, 1), 7);
  ASSERT_EQ(reply.size(), 7u);
  EXPECT_EQ(reply[1], 3);
  // Byte 4 is the low byte of the read value, so it matches the value from before the ignored
  // write.
  EXPECT_EQ(reply[4], before & 0xFF);
}

TEST_F(SimulatorFaults, ExceptionRangeRefusesRequestsTouchingIt) {
  // The cases refuse a request when any register in its span falls in 2016–2017. A read at 2015
  // for 7 covers 2015–2021, and a read at 2017 for 1 hits the end. A read at 2015 or 2018 for 1
  // sits just outside.
  sim.setExceptionRange(2016, 2017, 4);
  const uint16_t before = sim.holdingRegister(2016);
  struct Case {
    uint8_t function;
    uint16_t address, word;
    bool refused;
  };
  const Case cases[] = {
      {3, 2015, 7, true},  {3, 2017, 1, true},  {6, 2016, 9, true},  {3, 2015, 1, false},
      {3, 2018, 1, false}, {3, 2000, 7, false}, {6, 2018, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.function} << " " << c.address << " " << c.word);
    // An exception reply is 5 bytes, a write echo is 8, and a read is 5 plus two per register. For
    // example, 2000 for 7 gives 5 + 14 = 19.
    const size_t length = c.refused ? 5 : c.function == 6 ? 8 : 5 + 2u * c.word;
    const Bytes reply = client->transact(modbusRequest(kId, c.function, c.address, c.word), length);
    ASSERT_EQ(reply.size(), length);
    EXPECT_EQ(reply[1], c.refused ? c.function | 0x80 : c.function);
    if (c.refused) {
      EXPECT_EQ(reply[2], 4);
    }
    // Crc16 run over a whole frame, its CRC included, gives 0 when the check fits.
    EXPECT_EQ(Crc16(reply.data(), reply.size()), 0);
  }
  EXPECT_EQ(sim.holdingRegister(2016), before);
  // Of the cases, only the write to 2018 lies outside the range, so it is the single logged entry,
  // and the refused write to 2016 left no entry.
  ASSERT_EQ(sim.writeLog().size(), 1u);
  EXPECT_EQ(sim.writeLog()[0].registerAddress, 2018);

  sim.clearExceptionRange();
  EXPECT_EQ(client->transact(modbusRequest(kId, 3, 2015, 7), 19).size(), 19u);
}

TEST_F(SimulatorFaults, CorruptedRepliesKeepTheirLengthAndFailTheirCheck) {
  // The three damaged replies are the read, the write echo and the version reply below. The fourth
  // read is the healthy one.
  sim.corruptNextReplies(3);
  const Bytes read = client->transact(modbusRequest(kId, 3, 100, 17), 39);
  ASSERT_EQ(read.size(), 39u);
  EXPECT_NE(Crc16(read.data(), read.size()), 0);

  const Bytes write = modbusRequest(kId, 6, 125, 2);
  const Bytes echo = client->transact(write, 8);
  ASSERT_EQ(echo.size(), 8u);
  EXPECT_NE(echo, write);
  // The device took the write; only its answer was damaged on the line.
  EXPECT_EQ(sim.holdingRegister(125), 2);

  // A version reply is the text plus six bytes, three before it and three after.
  const size_t versionLength = SimulatorConfig{}.versionText.size() + 6;
  const Bytes version = client->transact(versionRequest(kId), versionLength);
  ASSERT_EQ(version.size(), versionLength);
  EXPECT_FALSE(versionCheckFits(version));
  // Even when corrupted, a version reply is checked to carry no zero byte.
  for (uint8_t byte : version) EXPECT_NE(byte, 0);

  const Bytes healthy = client->transact(modbusRequest(kId, 3, 100, 17), 39);
  ASSERT_EQ(healthy.size(), 39u);
  EXPECT_EQ(Crc16(healthy.data(), healthy.size()), 0);
}

TEST_F(SimulatorFaults, LateReplyComesAfterItsDelay) {
  const auto delay = milliseconds(300);
  // Only one reply is delayed, and the second read checks that the line still answers after it.
  sim.delayNextReplies(1, delay);
  const auto sent = Clock::now();
  const Bytes late = client->transact(modbusRequest(kId, 4, 0, 1), 7);
  EXPECT_GE(Clock::now() - sent, delay);
  ASSERT_EQ(late.size(), 7u);
  EXPECT_EQ(Crc16(late.data(), late.size()), 0);
  EXPECT_EQ(client->transact(modbusRequest(kId, 4, 10, 1), 7).size(), 7u);
}

TEST_F(SimulatorFaults, WrongFunctionRepliesHaveTheRightLengthAndAValidCrc) {
  // The cases answer function 3 as 4, 4 as 3 and a write 6 as 16. Each reply keeps the length the
  // real reply would have and a fitting CRC, so only the function byte shows the fault.
  sim.wrongFunctionNextReplies(3);
  struct Case {
    Bytes request;
    size_t length;
    uint8_t function;
  };
  const Case cases[] = {
      {modbusRequest(kId, 3, 120, 6), 17, 4},
      {modbusRequest(kId, 4, 10, 1), 7, 3},
      {modbusRequest(kId, 6, 3001, 9), 8, 16},
  };
  for (const Case& c : cases) {
    const Bytes reply = client->transact(c.request, c.length);
    ASSERT_EQ(reply.size(), c.length);
    EXPECT_EQ(reply[1], c.function);
    EXPECT_EQ(Crc16(reply.data(), reply.size()), 0);
  }
  // The write whose reply was mislabelled still took effect.
  EXPECT_EQ(sim.holdingRegister(3001), 9);
  // After three faulty replies, the fourth reply carries its own function again.
  EXPECT_EQ(client->transact(modbusRequest(kId, 3, 120, 6), 17)[1], 3);
}

TEST(SimulatorPacing, ReplyTakesTheWireTimeOfBothFramesAndTheTurnaround) {
  const auto turnaround = std::chrono::microseconds(5000);
  Simulator sim(
      SimulatorConfig{.slaveId = kId, .paced = true, .baudRate = 9600, .turnaround = turnaround});
  ASSERT_TRUE(sim.start()) << sim.lastError();
  LineClient client(sim.portPath());
  // Eleven bit times per byte: 11'000'000 / 9600 truncates to 1145 µs. So 47 bytes take 53815 µs,
  // and with the 5000 µs turnaround the minimum is about 58.8 ms.
  const auto byteTime = std::chrono::microseconds(11'000'000 / 9600);

  const auto sent = Clock::now();
  const Bytes reply = client.transact(modbusRequest(kId, 3, 100, 17), 39);
  const auto took = Clock::now() - sent;
  ASSERT_EQ(reply.size(), 39u);
  // The request's 8 bytes, the turnaround, then the reply's 39.
  EXPECT_GE(took, byteTime * (8 + 39) + turnaround);
}

}  // namespace
}  // namespace zol::sim::test
