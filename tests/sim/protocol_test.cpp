// The simulator as the program meets it: Modbus and version frames over the
// pseudo-terminal, byte for byte.
#include <gtest/gtest.h>

#include "line_client.h"
#include "link/crc.h"
#include "tools/demo_climate.h"
#include "tools/simulator.h"

namespace zol::sim::test {
namespace {

constexpr uint8_t kId = 17;

// Reads a big-endian word at `at`, so bytes 0x12 0x34 give 0x1234.
uint16_t word(const Bytes& frame, size_t at) {
  return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

class SimulatorLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.start()) << sim.lastError();
    client = std::make_unique<LineClient>(sim.portPath());
    ASSERT_TRUE(client->isOpen()) << sim.portPath();
  }

  Simulator sim{SimulatorConfig{.slaveId = kId}};
  std::unique_ptr<LineClient> client;
};

// One contiguous read: function 3 for holding or 4 for input registers, from `first` for `count`
// registers.
struct Block {
  uint8_t function;
  uint16_t first, count;
};

// The sixteen blocks of one poll, in poll order.
constexpr Block kPollBlocks[] = {
    {4, 0, 1},    {4, 10, 1},   {3, 100, 17}, {3, 120, 6},   {3, 1000, 2}, {3, 1003, 1},
    {3, 1011, 1}, {3, 1013, 1}, {3, 1006, 1}, {3, 2000, 7},  {3, 2015, 7}, {3, 2030, 7},
    {3, 2200, 7}, {3, 2215, 7}, {3, 2230, 7}, {3, 3000, 14},
};

// Each reply is the id, the function, the byte count 2*count, the data and the CRC. For example,
// {3, 100, 17} carries 34 data bytes in 39 in all. Each word is compared with the simulator's own
// register value.
TEST_F(SimulatorLine, EveryPolledBlockAnswersWithItsRegistersHighByteFirst) {
  for (const Block& block : kPollBlocks) {
    SCOPED_TRACE(testing::Message()
                 << "function " << int{block.function} << " from " << block.first);
    const Bytes reply = client->transact(
        modbusRequest(kId, block.function, block.first, block.count), 5 + 2u * block.count);
    ASSERT_EQ(reply.size(), 5 + 2u * block.count);
    EXPECT_EQ(reply[0], kId);
    EXPECT_EQ(reply[1], block.function);
    EXPECT_EQ(reply[2], 2 * block.count);
    EXPECT_EQ(Crc16(reply.data(), reply.size()), 0);
    for (uint16_t k = 0; k < block.count; ++k) {
      const uint16_t address = static_cast<uint16_t>(block.first + k);
      const uint16_t held =
          block.function == 4 ? sim.inputRegister(address) : sim.holdingRegister(address);
      EXPECT_EQ(word(reply, 3 + 2u * k), held) << "register " << address;
    }
  }
}

TEST_F(SimulatorLine, DefaultsDescribeOneConsistentDevice) {
  // Register 1000 holds the device's own slave id.
  EXPECT_EQ(sim.holdingRegister(1000), kId);
  // 1011 and 1013 read back 1004 and 1005, as the write test below also shows.
  EXPECT_EQ(sim.holdingRegister(1011), sim.holdingRegister(1004));
  EXPECT_EQ(sim.holdingRegister(1013), sim.holdingRegister(1005));
  // Each of these registers holds a parity letter as a character code, and it must be N, O or E.
  for (uint16_t parity : {113, 1003, 1005}) {
    EXPECT_NE(std::string("NOE").find(static_cast<char>(sim.holdingRegister(parity))),
              std::string::npos)
        << parity;
  }
  EXPECT_EQ(sim.holdingRegister(1006), 'C');
  EXPECT_TRUE(sim.holdingRegister(3000) == '0' || sim.holdingRegister(3000) == '1');
  // Each relay's state agrees with its reading and thresholds.
  const auto relayAgrees = [&](uint16_t reading, uint16_t base) {
    const bool on = sim.holdingRegister(base + 4) != 0;
    return relayState(on, static_cast<int16_t>(reading),
                      static_cast<int16_t>(sim.holdingRegister(base + 3)),
                      static_cast<int16_t>(sim.holdingRegister(base + 2))) == on;
  };
  EXPECT_TRUE(relayAgrees(sim.inputRegister(0), 100));
  EXPECT_TRUE(relayAgrees(sim.inputRegister(10), 105));
}

TEST_F(SimulatorLine, WriteIsEchoedAppliedLoggedAndReadBack) {
  struct Case {
    uint16_t address, value, readBackFrom;
  };
  // Values are raw words: 0xFFFB is -5 read as signed 16-bit.
  const Case cases[] = {
      {1004, 6, 1011},       // USB baud code, read back from 1011
      {1005, 'N', 1013},     // USB parity letter, read back from 1013
      {2015, 0xFFFB, 2015},  // offset -5 of display set 1
      {3000, '0', 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Bytes request = modbusRequest(kId, 6, c.address, c.value);
    EXPECT_EQ(client->transact(request, 8), request);
    const Bytes readBack = client->transact(modbusRequest(kId, 3, c.readBackFrom, 1), 7);
    ASSERT_EQ(readBack.size(), 7u);
    EXPECT_EQ(word(readBack, 3), c.value);
  }
  // The log is waited on rather than read at once, and it must end up with exactly four entries.
  ASSERT_TRUE(sim.waitForWrites(4, milliseconds(2000)));
  const auto log = sim.writeLog();
  ASSERT_EQ(log.size(), 4u);
  // Log entries are expected in the order the writes were sent.
  for (size_t k = 0; k < log.size(); ++k) {
    EXPECT_EQ(log[k].slaveId, kId);
    EXPECT_EQ(log[k].registerAddress, cases[k].address);
    EXPECT_EQ(log[k].value, cases[k].value);
  }
}

TEST_F(SimulatorLine, KeptRegisterEchoesAndLogsTheWriteButHoldsItsValue) {
  const uint16_t before = sim.holdingRegister(121);
  // After keepRegister, a write to 121 is echoed and logged, but the read-back shows the old
  // value.
  sim.keepRegister(121);
  const Bytes request = modbusRequest(kId, 6, 121, static_cast<uint16_t>(before + 1));
  EXPECT_EQ(client->transact(request, 8), request);
  const Bytes readBack = client->transact(modbusRequest(kId, 3, 121, 1), 7);
  ASSERT_EQ(readBack.size(), 7u);
  EXPECT_EQ(word(readBack, 3), before);
  ASSERT_TRUE(sim.waitForWrites(1, milliseconds(2000)));
  EXPECT_EQ(sim.writeLog().front().value, before + 1);
}

TEST_F(SimulatorLine, RequestsItCannotServeGetExceptionReplies) {
  struct Case {
    const char* what;
    uint8_t function;
    uint16_t address, word;
    uint8_t code;
  };
  // These are the standard Modbus exception codes: 1 for a function not served, 2 for an address
  // not served, 3 for a bad count. A count of 0 or more than 125 gets 3.
  const Case cases[] = {
      {"read of 1002, in no block", 3, 1002, 1, 2},
      {"read across 1002", 3, 1000, 7, 2},
      {"read past the end of a block", 3, 116, 2, 2},
      {"input register the device lacks", 4, 1, 1, 2},
      {"input registers 0 to 10", 4, 0, 11, 2},
      {"holding register read as input", 4, 100, 1, 2},
      {"read of no register", 3, 100, 0, 3},
      {"read of more than 125", 3, 100, 126, 3},
      {"write to 1002", 6, 1002, 1, 2},
      {"write to the read-back 1011", 6, 1011, 1, 2},
      {"write to an input register", 6, 0, 1, 2},
      {"write multiple registers", 16, 100, 1, 1},
      {"read coils", 1, 0, 1, 1},
  };
  // Saved to show that the refused write to 1011 left the read-back value alone.
  const uint16_t mirror = sim.holdingRegister(1011);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes reply = client->transact(modbusRequest(kId, c.function, c.address, c.word), 5);
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[0], kId);
    EXPECT_EQ(reply[1], c.function | 0x80);
    EXPECT_EQ(reply[2], c.code);
    EXPECT_EQ(Crc16(reply.data(), reply.size()), 0);
  }
  EXPECT_TRUE(sim.writeLog().empty());
  EXPECT_EQ(sim.holdingRegister(1011), mirror);
}

TEST_F(SimulatorLine, StaysSilentForOtherIdsAndDamagedFrames) {
  // Flipping the last byte's low bit breaks the CRC but keeps the frame's length.
  Bytes badCrc = modbusRequest(kId, 3, 100, 1);
  badCrc.back() ^= 0x01;
  Bytes badVersionCheck = versionRequest(kId);
  badVersionCheck.back() ^= 0x01;
  const Bytes good = modbusRequest(kId, 3, 1000, 1);
  struct Case {
    const char* what;
    Bytes noise;
  };
  const Case cases[] = {
      {"read for another id", modbusRequest(kId + 1, 3, 1000, 1)},
      {"write for another id", modbusRequest(kId + 1, 6, 2000, 1)},
      {"version request for another id", versionRequest(kId + 1)},
      {"bad CRC", badCrc},
      {"bad version check byte", badVersionCheck},
      {"a frame cut short", Bytes(good.begin(), good.begin() + 5)},
      {"line noise", {0xFF, 0x00, 0x55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only `good` should count as a request, so the count rises by exactly one each time.
    const size_t requests = sim.requestCount();
    client->send(c.noise);
    // Replies come in request order: the first bytes back answer `good`.
    const Bytes reply = client->transact(good, 7);
    ASSERT_EQ(reply.size(), 7u);
    EXPECT_EQ(reply[1], 3);
    EXPECT_EQ(word(reply, 3), kId);
    // Noise the framer drops, and requests for other ids, are not counted.
    EXPECT_EQ(sim.requestCount(), requests + 1);
  }
  EXPECT_TRUE(sim.writeLog().empty());
}

// Each case starts its own simulator with that id and text. The reply is the text plus six bytes,
// so an empty text gives a six-byte reply.
TEST(SimulatorVersion, ReplyCarriesTheTextAndAFittingCheckByteWithoutZeroBytes) {
  struct Case {
    uint8_t id;
    std::string text;
  };
  const Case cases[] = {
      {17, "ZOL-TH v2.14\r\nZOL-2R display"},
      {200, "A\r\nB"},  // an id above 127 still sets the high bit of byte 1
      {5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.id});
    Simulator sim(SimulatorConfig{.slaveId = c.id, .versionText = c.text});
    ASSERT_TRUE(sim.start()) << sim.lastError();
    LineClient client(sim.portPath());
    const Bytes reply = client.transact(versionRequest(c.id), c.text.size() + 6);
    ASSERT_EQ(reply.size(), c.text.size() + 6);
    EXPECT_EQ(reply[0], 0x01);
    EXPECT_EQ(reply[1], 0x80 | c.id);
    EXPECT_EQ(reply[2], 0x8E);
    EXPECT_EQ(std::string(reply.begin() + 3, reply.end() - 3), c.text);
    EXPECT_TRUE(versionCheckFits(reply));
    // No byte of a version reply may be zero, the text included.
    for (uint8_t byte : reply) EXPECT_NE(byte, 0);
  }
}

}  // namespace
}  // namespace zol::sim::test
