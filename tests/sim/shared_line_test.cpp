// Several devices on one line: each hears every frame and answers its own
// id; two at one id both answer; frames that run together are garbage to all.
#include <gtest/gtest.h>

#include <thread>

#include "line_client.h"
#include "link/crc.h"
#include "tools/line_timeline.h"
#include "tools/register_map.h"
#include "tools/simulator.h"

namespace zol::sim::test {
namespace {

using std::chrono::microseconds;

// Long enough for any reply the simulator would send.
constexpr milliseconds kNoReply{500};

Bytes join(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// The reply to a read of one register, as a device holding `value` sends it.
Bytes oneRegisterReply(uint8_t id, uint16_t value) {
  Bytes reply{id, 3, 2, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
  const uint16_t crc = Crc16(reply.data(), reply.size());
  reply.push_back(static_cast<uint8_t>(crc >> 8));
  reply.push_back(static_cast<uint8_t>(crc & 0xFF));
  return reply;
}

SimulatorConfig lineOf(std::vector<uint8_t> ids) {
  SimulatorConfig config;
  for (uint8_t id : ids) config.devices.push_back({id, std::nullopt});
  return config;
}

TEST(SharedLine, EachDeviceAnswersItsOwnIdFromItsOwnRegisters) {
  Simulator sim(lineOf({3, 7, 200}));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  ASSERT_EQ(sim.deviceCount(), 3u);
  LineClient client(sim.portPath());

  for (uint8_t id : {3, 7, 200}) {
    const Bytes reply = client.transact(modbusRequest(id, 3, reg::kAddress, 1), 7);
    ASSERT_EQ(reply, oneRegisterReply(id, id)) << int{id};
  }
  const Bytes write = modbusRequest(7, 6, 2000, 42);
  ASSERT_EQ(client.transact(write, 8), write);
  EXPECT_EQ(sim.device(0).holdingRegister(2000), 0);
  EXPECT_EQ(sim.device(1).holdingRegister(2000), 42);
  EXPECT_EQ(sim.device(2).holdingRegister(2000), 0);
  EXPECT_TRUE(sim.device(0).writeLog().empty());
  ASSERT_EQ(sim.device(1).writeLog().size(), 1u);
  EXPECT_EQ(sim.device(1).writeLog()[0].value, 42);
  EXPECT_EQ(sim.device(0).requestCount(), 1u);
  EXPECT_EQ(sim.device(1).requestCount(), 2u);
  // The single-device calls act on the first device.
  EXPECT_EQ(sim.answeringId(), 3);
  EXPECT_EQ(sim.requestCount(), 1u);
  EXPECT_THROW(sim.device(3), std::out_of_range);
}

TEST(SharedLine, FactoryDeviceMovesAloneWhenGivenAnAddress) {
  Simulator sim(lineOf({1, 247}));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  LineClient client(sim.portPath());

  const Bytes move = modbusRequest(247, 6, reg::kAddress, 12);
  ASSERT_EQ(client.transact(move, 8), move);
  EXPECT_EQ(sim.device(1).answeringId(), 12);
  EXPECT_EQ(sim.device(0).answeringId(), 1);
  EXPECT_EQ(client.transact(modbusRequest(12, 3, reg::kAddress, 1), 7), oneRegisterReply(12, 12));
  EXPECT_EQ(client.transact(modbusRequest(1, 3, reg::kAddress, 1), 7), oneRegisterReply(1, 1));
  client.send(modbusRequest(247, 3, reg::kAddress, 1));
  EXPECT_EQ(client.receive(7, kNoReply), Bytes{});
}

TEST(SharedLine, TwoDevicesAtOneIdBothAnswer) {
  struct Case {
    SharedReplies how;
    Bytes expected;
  };
  const Bytes first = oneRegisterReply(5, 0x00F0);
  const Bytes second = oneRegisterReply(5, 0x0F0F);
  Bytes collided = first;
  for (size_t k = 0; k < collided.size(); ++k) collided[k] &= second[k];
  const Case cases[] = {
      {SharedReplies::kOneAfterOther, join(first, second)},
      {SharedReplies::kCollide, collided},
  };
  for (const Case& c : cases) {
    SimulatorConfig config = lineOf({5, 5});
    config.sharedReplies = c.how;
    Simulator sim(config);
    ASSERT_TRUE(sim.start()) << sim.lastError();
    sim.device(0).setHoldingRegister(2000, 0x00F0);
    sim.device(1).setHoldingRegister(2000, 0x0F0F);
    LineClient client(sim.portPath());
    EXPECT_EQ(client.transact(modbusRequest(5, 3, 2000, 1), c.expected.size()), c.expected);
    EXPECT_NE(Crc16(collided.data(), collided.size()), 0);
  }
}

TEST(SharedLine, VersionRequestNamesIdAndIdPlus128Alike) {
  SimulatorConfig config = lineOf({3, 131});
  config.devices[0].versionText = "A";
  config.devices[1].versionText = "B";
  Simulator sim(config);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  LineClient client(sim.portPath());

  // 01 83 8E, the text, 04 and two check halves: 7 bytes each.
  const Bytes both = client.transact(versionRequest(131), 14);
  ASSERT_EQ(both.size(), 14u);
  EXPECT_EQ(both[3], 'A');
  EXPECT_EQ(both[10], 'B');
  EXPECT_TRUE(versionCheckFits(Bytes(both.begin(), both.begin() + 7)));
  EXPECT_TRUE(versionCheckFits(Bytes(both.begin() + 7, both.end())));
  // Modbus frames carry the whole id: only one answers.
  EXPECT_EQ(client.transact(modbusRequest(131, 3, reg::kAddress, 1), 7),
            oneRegisterReply(131, 131));
}

TEST(SharedLine, SilentAndGarbledDevicesMisbehaveAlone) {
  Simulator sim(lineOf({1, 2}));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  LineClient client(sim.portPath());
  sim.device(0).setSilent(true);
  sim.device(1).setGarbled(true);

  client.send(modbusRequest(1, 3, reg::kAddress, 1));
  EXPECT_EQ(client.receive(7, kNoReply), Bytes{});
  EXPECT_EQ(sim.device(0).requestCount(), 1u);
  for (int round = 0; round < 2; ++round) {
    const Bytes garbled = client.transact(modbusRequest(2, 3, reg::kAddress, 1), 7);
    ASSERT_EQ(garbled.size(), 7u);
    EXPECT_NE(Crc16(garbled.data(), garbled.size()), 0);
  }
  sim.device(0).setSilent(false);
  sim.device(1).setGarbled(false);
  EXPECT_EQ(client.transact(modbusRequest(1, 3, reg::kAddress, 1), 7), oneRegisterReply(1, 1));
  EXPECT_EQ(client.transact(modbusRequest(2, 3, reg::kAddress, 1), 7), oneRegisterReply(2, 2));
}

TEST(LineSilence, InterFrameSilenceIsThreeAndAHalfCharactersOrFixedAboveNineteenTwoHundred) {
  EXPECT_EQ(interFrameSilence(9600), microseconds(4010));
  EXPECT_EQ(interFrameSilence(19200), microseconds(2005));
  EXPECT_EQ(interFrameSilence(38400), microseconds(1750));
  EXPECT_EQ(interFrameSilence(115200), microseconds(1750));
}

// On a paced line, at both usual speeds: what came too soon gets no reply and
// is counted; what came after the silence is answered.
TEST(RunTogetherFrames, RequestsWithoutTheSilenceBeforeThemAreGarbageToEveryDevice) {
  for (int32_t baud : {19200, 9600}) {
    SCOPED_TRACE(baud);
    SimulatorConfig config = lineOf({1, 2});
    config.paced = true;
    config.baudRate = baud;
    // Time for the test to send into the turnaround.
    config.turnaround = std::chrono::milliseconds(50);
    Simulator sim(config);
    ASSERT_TRUE(sim.start()) << sim.lastError();
    LineClient client(sim.portPath());
    const Bytes ask1 = modbusRequest(1, 3, reg::kAddress, 1);
    const Bytes ask2 = modbusRequest(2, 3, reg::kAddress, 1);
    const Bytes reply1 = oneRegisterReply(1, 1);
    const Bytes reply2 = oneRegisterReply(2, 2);
    const auto silence = interFrameSilence(baud) + std::chrono::milliseconds(1);
    // Each step below first lets the line fall quiet, so only its own
    // frames can run together.
    const auto quietThen = [&](const Bytes& request, size_t replyLength) {
      std::this_thread::sleep_for(silence);
      return client.transact(request, replyLength);
    };

    // Two requests in one burst: the first is answered, the second ran into it.
    EXPECT_EQ(quietThen(join(ask1, ask2), 7), reply1);
    EXPECT_EQ(quietThen(ask2, 7), reply2);
    EXPECT_EQ(sim.runTogetherFrames(), 1u);

    // Noise right before a request spoils it.
    std::this_thread::sleep_for(silence);
    client.send(join({0x55, 0xAA}, ask1));
    EXPECT_EQ(client.receive(7, kNoReply), Bytes{});
    EXPECT_EQ(sim.runTogetherFrames(), 2u);

    // A request sent before the reply to the one before it has ended: the
    // device was waiting out its turnaround when the second came.
    std::this_thread::sleep_for(silence);
    const size_t asked = sim.requestCount();
    client.send(ask1);
    ASSERT_TRUE(sim.waitForRequests(asked + 1, std::chrono::seconds(5)));
    client.send(ask2);
    EXPECT_EQ(client.receive(7), reply1);
    EXPECT_EQ(quietThen(ask2, 7), reply2);
    EXPECT_EQ(sim.runTogetherFrames(), 3u);
    EXPECT_EQ(sim.device(1).requestCount(), 2u);
  }
}

TEST(RunTogetherFrames, UnpacedLineJudgesNoTiming) {
  Simulator sim(lineOf({1, 2}));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  LineClient client(sim.portPath());
  const Bytes both = client.transact(
      join(modbusRequest(1, 3, reg::kAddress, 1), modbusRequest(2, 3, reg::kAddress, 1)), 14);
  EXPECT_EQ(both, join(oneRegisterReply(1, 1), oneRegisterReply(2, 2)));
  EXPECT_EQ(sim.runTogetherFrames(), 0u);
}

}  // namespace
}  // namespace zol::sim::test
