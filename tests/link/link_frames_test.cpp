// Frames and version-reply handling, byte for byte, over a fake transport.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "link/crc.h"
#include "link/rtu_link.h"
#include "tests/link/fake_transport.h"
#include "tests/link/frames.h"

namespace zol::test {
namespace {

Bytes ascii(const char* text) {
  return Bytes(text, text + std::strlen(text));
}

struct OpenLink {
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  RtuLink link{std::make_unique<FakeTransport>(line)};
  OpenLink() { EXPECT_EQ(link.OpenPort("fake", 19200, 2, 0, 8, 1000), 0); }
};

// Check values from the CRC catalogue's CRC-16/MODBUS and CRC-16/ARC entries.
TEST(Crc, CheckValues) {
  const Bytes digits = ascii("123456789");
  const Bytes read = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
  // Crc16 returns the CRC with its bytes swapped: wire order, low byte first.
  EXPECT_EQ(Crc16(digits.data(), digits.size()), 0x374B);
  EXPECT_EQ(Crc16(read.data(), read.size()), 0x840A);
  const Bytes framed = withCrc(read);
  EXPECT_EQ(Crc16(framed.data(), framed.size()), 0);
  EXPECT_EQ(CrcArcByte(digits.data(), digits.size(), 1), 0x3D);
  EXPECT_EQ(CrcArcByte(digits.data(), digits.size(), 0), 0xBB);
}

TEST(LinkFrames, RequestsGoOutByteForByte) {
  struct Case {
    const char* name;
    std::function<int32_t(RtuLink&)> run;
    Bytes request;
    Bytes reply;
  };
  uint8_t data[2] = {};
  std::string text;
  const Case cases[] = {
      {"search probe of id 1",
       [&](RtuLink& l) { return l.ReadRegisters(data, 1, 3, 1000, 1).code; },
       {0x01, 0x03, 0x03, 0xE8, 0x00, 0x01, 0x04, 0x7A},
       withCrc({0x01, 0x03, 0x02, 0x00, 0x07})},
      {"poll of input register 0",
       [&](RtuLink& l) { return l.ReadRegisters(data, 1, 4, 0, 1).code; },
       {0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x31, 0xCA},
       withCrc({0x01, 0x04, 0x02, 0x00, 0xF0})},
      {"write 1 to register 2015",
       [](RtuLink& l) { return l.WriteSingleRegister(1, 2015, 1).code; },
       {0x01, 0x06, 0x07, 0xDF, 0x00, 0x01, 0x78, 0x84},
       {0x01, 0x06, 0x07, 0xDF, 0x00, 0x01, 0x78, 0x84}},
      {"version request of id 1",
       [&](RtuLink& l) { return l.ReadVersion(1, text).code; },
       {0x01, 0x81, 0x8E, 0x04, 0x83, 0x85},
       versionReply("v1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink fixture;
    fixture.line->replies.push_back(c.reply);
    EXPECT_EQ(c.run(fixture.link), 0);
    ASSERT_EQ(fixture.line->sent.size(), 1u);
    EXPECT_EQ(fixture.line->sent[0], c.request);
  }
}

TEST(ReadVersion, TakesTheReplyUpToItsFirstZeroByteAndChecksIt) {
  const std::string longest(122, 'x');
  Bytes withZero = versionReply("ZOL-TH v2.14");
  withZero[7] = 0x00;
  Bytes badCheck = versionReply("ZOL-TH v2.14");
  badCheck.back() ^= 0x01;
  struct Case {
    const char* name;
    Bytes reply;
    int32_t result;
    std::string text;
  };
  const Case cases[] = {
      {"two lines", versionReply("ZOL-TH v2.14\r\nZOL-2R"), 0, "ZOL-TH v2.14\r\nZOL-2R"},
      // The request's own bytes form a 6-byte reply with check byte 0x35.
      {"6 bytes, endings 83 85", {0x01, 0x81, 0x8E, 0x04, 0x83, 0x85}, 0, ""},
      {"6 bytes, endings 03 05", {0x01, 0x81, 0x8E, 0x04, 0x03, 0x05}, 0, ""},
      {"high halves of the ending ignored", versionReply("abc", 0x50), 0, "abc"},
      {"longest text", versionReply(longest), 0, longest},
      {"check byte off by one bit", badCheck, -2, ""},
      {"zero byte inside the text", withZero, -2, ""},
      {"nothing", {}, -4, ""},
      {"one byte", {0x01}, -4, ""},
      {"five bytes", {0x01, 0x81, 0x8E, 0x83, 0x85}, -4, ""},
      {"zero byte leaves five", {0x01, 0x81, 0x8E, 0x04, 0x83, 0x00, 0x85}, -4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenLink fixture;
    fixture.line->replies.push_back(c.reply);
    std::string text = "stale";
    EXPECT_EQ(fixture.link.ReadVersion(1, text).code, c.result);
    EXPECT_EQ(text, c.text);
  }
}

TEST(ReadVersion, ReadsAtMost128Bytes) {
  OpenLink fixture;
  // A 128-byte reply followed by noise that must not be taken into it.
  Bytes reply = versionReply(std::string(122, 'y'));
  reply.insert(reply.end(), {'z', 'z', 'z'});
  fixture.line->replies.push_back(reply);
  std::string text;
  EXPECT_EQ(fixture.link.ReadVersion(1, text).code, 0);
  EXPECT_EQ(text, std::string(122, 'y'));
}

TEST(LinkWithoutPort, FailsWithoutSending) {
  auto line = std::make_shared<FakeLine>();
  RtuLink link(std::make_unique<FakeTransport>(line));
  uint8_t data[2] = {0xAA, 0xBB};
  std::string text;
  uint8_t byte = 0;
  EXPECT_EQ(link.ReadRegisters(data, 1, 3, 0, 1).code, -1);
  EXPECT_EQ(link.WriteSingleRegister(1, 2000, 5).code, -1);
  EXPECT_EQ(link.ReadVersion(1, text).code, -1);
  EXPECT_EQ(link.WritePort(&byte, 1), -3);
  EXPECT_EQ(link.ReadPort(&byte, 1), -3);
  EXPECT_EQ(link.ClosePort(), -1);
  EXPECT_TRUE(line->sent.empty());
  EXPECT_EQ(data[0], 0xAA);

  EXPECT_EQ(link.OpenPort("fake", 9600, 0, 0, 8, 100), 0);
  EXPECT_EQ(link.ClosePort(), 0);
  EXPECT_EQ(link.ClosePort(), -1);
}

TEST(LinkFrames, FailedWriteFailsTheTransaction) {
  for (IoStatus status : {IoStatus::kTimeout, IoStatus::kFailed, IoStatus::kVanished}) {
    SCOPED_TRACE(static_cast<int>(status));
    OpenLink fixture;
    fixture.line->writeStatus = status;
    uint8_t data[2] = {0xEE, 0xEE};
    std::string text = "stale";
    for (const LinkResult& result :
         {fixture.link.ReadRegisters(data, 1, 3, 0, 1),
          fixture.link.WriteSingleRegister(1, 2000, 1), fixture.link.ReadVersion(1, text)}) {
      EXPECT_EQ(result.code, -1);
      EXPECT_EQ(result.portVanished, status == IoStatus::kVanished);
    }
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(text, "");
  }
}

TEST(ReadRegisters, CountThatCannotFitAReplyFailsWithoutSending) {
  for (int32_t count : {0, -1, 126}) {
    OpenLink fixture;
    uint8_t data[2] = {};
    EXPECT_EQ(fixture.link.ReadRegisters(data, 1, 3, 0, count).code, -1) << count;
    EXPECT_TRUE(fixture.line->sent.empty()) << count;
  }
  // 125 registers, the Modbus maximum, fill 255 of the 256 reply bytes.
  OpenLink fixture;
  Bytes reply{0x01, 0x03, 250};
  reply.resize(253, 0x5A);
  fixture.line->replies.push_back(withCrc(reply));
  uint8_t data[250] = {};
  EXPECT_EQ(fixture.link.ReadRegisters(data, 1, 3, 0, 125).code, 0);
  EXPECT_EQ(data[249], 0x5A);
}

// After a time-out the link waits for the late reply before the next
// request; a device that stays silent costs that wait once, not every time.
TEST(LinkTimeOuts, WaitsForALateReplyOnceWhileTheDeviceStaysSilent) {
  OpenLink fixture;
  std::string& trace = fixture.line->trace;
  uint8_t data[2] = {};
  const Bytes reply = withCrc({0x01, 0x04, 0x02, 0x00, 0xD7});
  auto read = [&] { return fixture.link.ReadRegisters(data, 1, 4, 0, 1).code; };

  for (int silent = 0; silent < 4; ++silent) EXPECT_EQ(read(), -4);
  EXPECT_EQ(trace, "W.WWW");  // one wait, after the first time-out
  trace.clear();

  // The first good reply after a failure is checked for a second frame
  // behind it; after that the next time-out is waited out again.
  fixture.line->replies.push_back(reply);
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(read(), -4);
  fixture.line->replies.push_back(reply);
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(data[1], 0xD7);
  EXPECT_EQ(trace,
            "W."
            "W"
            ".W.");
  trace.clear();

  // An exception reply is a whole reply: nothing is waited for after it.
  fixture.line->replies.push_back(withCrc({0x01, 0x84, 0x02}));
  EXPECT_EQ(read(), -4);
  fixture.line->replies.push_back(reply);
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(trace, "WW");
}

}  // namespace
}  // namespace zol::test
