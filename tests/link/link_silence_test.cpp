// The silence before every request: 3.5 characters after the last byte on
// the line, the link's own or a device's, and the bytes a second device at
// the same address leaves behind a reply.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "link/line_silence.h"
#include "link/rtu_link.h"
#include "tests/link/fake_transport.h"
#include "tests/link/frames.h"
#include "tools/simulator.h"

namespace zol::test {
namespace {

using std::chrono::microseconds;

TEST(LineSilence, ThreeAndAHalfElevenBitCharactersFixedAboveNineteenTwoHundred) {
  struct Case {
    int32_t baud;
    microseconds character, silence;
  };
  const Case cases[] = {
      {9600, microseconds(1145), microseconds(4010)},
      {19200, microseconds(572), microseconds(2005)},
      {38400, microseconds(286), microseconds(1750)},
      {115200, microseconds(95), microseconds(1750)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(characterTime(c.baud), c.character) << c.baud;
    EXPECT_EQ(interFrameSilence(c.baud), c.silence) << c.baud;
  }
}

// Over the transport seam: the first request leaves no earlier than the
// silence after the port was opened, the second no earlier than the silence
// after the reply, or after the first request's own wire time when nothing
// answered.
TEST(LineSilence, NextRequestWaitsForTheSilenceAfterTheLastByte) {
  const Bytes reply = withCrc({0x01, 0x04, 0x02, 0x00, 0xD7});
  for (int32_t baud : {9600, 19200, 115200}) {
    for (bool answered : {true, false}) {
      SCOPED_TRACE(std::to_string(baud) + (answered ? " answered" : " silent"));
      auto line = std::make_shared<FakeLine>();
      RtuLink link{std::make_unique<FakeTransport>(line)};
      const auto opened = std::chrono::steady_clock::now();
      ASSERT_EQ(link.OpenPort("fake", baud, 2, 0, 8, 0), 0);
      uint8_t data[2] = {};
      if (answered) line->replies.push_back(reply);
      link.ReadRegisters(data, 1, 4, 0, 1);
      // A different id: no wait for a late reply in between.
      link.ReadRegisters(data, 2, 4, 0, 1);
      ASSERT_EQ(line->sentAt.size(), 2u);
      // The line may have been busy just before the port was opened.
      EXPECT_GE(line->sentAt[0] - opened, interFrameSilence(baud));
      const auto least =
          interFrameSilence(baud) + (answered ? microseconds(0) : characterTime(baud) * 8);
      EXPECT_GE(line->sentAt[1] - line->sentAt[0], least);
    }
  }
}

// Against a paced line of two devices, which takes a request sent too soon
// for garbage: without the wait, nearly every request here would be.
TEST(SimulatorLineSilence, NoRequestRunsIntoTheByteBeforeIt) {
  for (int32_t baud : {19200, 9600}) {
    SCOPED_TRACE(baud);
    sim::SimulatorConfig config;
    config.devices = {{1, std::nullopt}, {2, std::nullopt}};
    config.paced = true;
    config.baudRate = baud;
    sim::Simulator sim(config);
    ASSERT_TRUE(sim.start()) << sim.lastError();
    RtuLink link;
    ASSERT_EQ(link.OpenPort(sim.portPath(), baud, 2, 0, 8, 200), 0);
    uint8_t data[14] = {};
    std::string text;
    for (int round = 0; round < 6; ++round) {
      for (uint8_t id : {1, 2}) {
        EXPECT_TRUE(link.ReadRegisters(data, id, 3, 2000, 7).ok());
        EXPECT_TRUE(link.WriteSingleRegister(id, 2000, round).ok());
        EXPECT_TRUE(link.ReadVersion(id, text).ok());
      }
    }
    // A request to nobody, then one at once after its time-out.
    EXPECT_FALSE(link.ReadRegisters(data, 9, 3, 2000, 7).ok());
    EXPECT_TRUE(link.ReadRegisters(data, 1, 3, 2000, 7).ok());
    EXPECT_EQ(sim.runTogetherFrames(), 0u);
  }
}

TEST(SimulatorLineSilence, ListeningPastTheReplyHearsASecondDeviceAtItsAddress) {
  struct Case {
    const char* name;
    std::vector<uint8_t> ids;
    sim::SharedReplies how;
    bool listen;
    LinkOutcome outcome;
    bool bytesAfter;
  };
  const Case cases[] = {
      {"one device", {5}, sim::SharedReplies::kOneAfterOther, true, LinkOutcome::kGood, false},
      {"two, one after the other",
       {5, 5},
       sim::SharedReplies::kOneAfterOther,
       true,
       LinkOutcome::kGood,
       true},
      {"two at once, garbled",
       {5, 5},
       sim::SharedReplies::kCollide,
       true,
       LinkOutcome::kCrcError,
       false},
      {"not listening",
       {5, 5},
       sim::SharedReplies::kOneAfterOther,
       false,
       LinkOutcome::kGood,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatorConfig config;
    for (uint8_t id : c.ids) config.devices.push_back({id, std::nullopt});
    config.sharedReplies = c.how;
    config.paced = true;
    sim::Simulator sim(config);
    ASSERT_TRUE(sim.start()) << sim.lastError();
    if (c.ids.size() > 1) sim.device(1).setHoldingRegister(2000, 0x0F0F);
    RtuLink link;
    ASSERT_EQ(link.OpenPort(sim.portPath(), 19200, 2, 0, 8, 500), 0);
    link.ListenPastReplies(c.listen);
    uint8_t data[2] = {};
    const LinkResult result = link.ReadRegisters(data, 5, 3, 2000, 1);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.bytesAfterReply, c.bytesAfter);
  }
}

}  // namespace
}  // namespace zol::test
