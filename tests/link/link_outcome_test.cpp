// What each transaction's result says besides its code, and the frames the
// link records, over a fake transport.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "link/frame_trace.h"
#include "link/rtu_link.h"
#include "tests/link/fake_transport.h"
#include "tests/link/frames.h"

namespace zol::test {
namespace {

// The FakeLine is shared, so the test can still queue replies and read sent frames after the link
// has taken ownership of the transport. The constructor only EXPECTs the open, so a failed open is
// reported but the case still runs.
struct OpenLink {
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  RtuLink link{std::make_unique<FakeTransport>(line)};
  OpenLink() { EXPECT_EQ(link.OpenPort("fake", 19200, 2, 0, 8, 50), kLinkOk); }
};

// Takes the frame by value and inverts every bit of its final byte, so a frame built by withCrc no
// longer passes its check (see the "bad CRC" case).
Bytes corrupted(Bytes frame) {
  frame.back() ^= 0xFF;
  return frame;
}

// Each outcome from the reply that causes it, with the result code beside it.
TEST(LinkOutcome, EachReplyIsToldApart) {
  // Two registers of two bytes each, matching the count of 2 that read asks for.
  uint8_t data[4] = {};
  std::string text;
  // Arguments are id 1, function 3, start register 100 and 2 registers, so a good reply has byte
  // count 4.
  auto read = [&](RtuLink& l) { return l.ReadRegisters(data, 1, 3, 100, 2); };
  auto write = [](RtuLink& l) { return l.WriteSingleRegister(1, 2015, 1); };
  auto version = [&](RtuLink& l) { return l.ReadVersion(1, text); };
  // A good write reply is the request echoed back: id 1, function 6, register 0x07DF (2015), value
  // 1, then its two check bytes.
  const Bytes echo = {0x01, 0x06, 0x07, 0xDF, 0x00, 0x01, 0x78, 0x84};
  struct Case {
    const char* name;
    std::function<LinkResult(RtuLink&)> run;
    std::vector<Bytes> replies;
    int32_t result;
    LinkOutcome outcome;
    bool timed;  // a whole reply came, so its time is known
  };
  // An exception returns kLinkTooShort, the same code as silence, so only the outcome tells them
  // apart. An exception from another id counts as a wrong id, not an exception.
  const Case cases[] = {
      {"good read", read, {withCrc({1, 3, 4, 0, 1, 0, 2})}, kLinkOk, LinkOutcome::kGood, true},
      {"silence", read, {}, kLinkTooShort, LinkOutcome::kTimeout, false},
      {"half a reply", read, {{1, 3, 4, 0}}, kLinkTooShort, LinkOutcome::kTimeout, false},
      {"bad CRC",
       read,
       {corrupted(withCrc({1, 3, 4, 0, 1, 0, 2}))},
       kLinkFailed,
       LinkOutcome::kCrcError,
       true},
      {"exception", read, {withCrc({1, 0x83, 2})}, kLinkTooShort, LinkOutcome::kException, true},
      {"exception from another id",
       read,
       {withCrc({2, 0x83, 2})},
       kLinkFailed,
       LinkOutcome::kWrongId,
       true},
      {"another id",
       read,
       {withCrc({2, 3, 4, 0, 1, 0, 2})},
       kLinkFailed,
       LinkOutcome::kWrongId,
       true},
      {"another function",
       read,
       {withCrc({1, 4, 4, 0, 1, 0, 2})},
       kLinkFailed,
       LinkOutcome::kWrongFunction,
       true},
      {"another byte count",
       read,
       {withCrc({1, 3, 3, 0, 1, 0, 2})},
       kLinkFailed,
       LinkOutcome::kWrongCount,
       true},
      {"good write", write, {echo}, kLinkOk, LinkOutcome::kGood, true},
      {"write answered as function 16",
       write,
       {withCrc({1, 0x10, 0x07, 0xDF, 0, 1})},
       kLinkFailed,
       LinkOutcome::kWrongFunction,
       true},
      {"write echoing another value",
       write,
       {withCrc({1, 6, 0x07, 0xDF, 0, 2})},
       kLinkFailed,
       LinkOutcome::kWrongEcho,
       true},
      {"good version", version, {versionReply("ZOL")}, kLinkOk, LinkOutcome::kGood, true},
      {"version with a bad check byte",
       version,
       {[] {
         Bytes r = versionReply("ZOL");
         // Flipping only the lowest bit still breaks the check, and the code differs from a Modbus
         // CRC failure (kLinkBadCheck, not kLinkFailed).
         r.back() ^= 0x01;
         return r;
       }()},
       kLinkBadCheck,
       LinkOutcome::kCrcError,
       true},
      {"no version", version, {}, kLinkTooShort, LinkOutcome::kTimeout, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh line and link, so an unused queued reply or the link's state cannot
    // reach the next case.
    OpenLink open;
    // Replies are queued before the call. An empty list is silence.
    for (const Bytes& reply : c.replies) open.line->replies.push_back(reply);
    const LinkResult result = c.run(open.link);
    EXPECT_EQ(result.code, c.result);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.replyTime.has_value(), c.timed);
    // None of these replies touch the port itself, so a port loss must never be reported here.
    EXPECT_FALSE(result.portVanished);
  }
}

TEST(LinkOutcome, PortFailuresAreNoLineFault) {
  OpenLink open;
  uint8_t data[2] = {};
  // Makes the transport's write of the request fail before anything can be answered.
  open.line->writeStatus = IoStatus::kFailed;
  const LinkResult failedWrite = open.link.ReadRegisters(data, 1, 3, 100, 1);
  EXPECT_EQ(failedWrite.code, kLinkFailed);
  EXPECT_EQ(failedWrite.outcome, LinkOutcome::kPortError);
  open.link.ClosePort();
  // Used after ClosePort: this must report a port error, not a timeout or a line fault.
  const LinkResult closed = open.link.WriteSingleRegister(1, 1, 1);
  EXPECT_EQ(closed.code, kLinkFailed);
  EXPECT_EQ(closed.outcome, LinkOutcome::kPortError);
}

TEST(FrameTrace, RecordsBothDirectionsAsWholeFrames) {
  FrameTrace trace;
  OpenLink open;
  // Tracing is attached before any transaction, so the first request is in the trace.
  open.link.TraceInto(trace);
  uint8_t data[4] = {};
  const Bytes reply = withCrc({1, 3, 4, 0, 1, 0, 2});
  open.line->replies.push_back(reply);
  ASSERT_EQ(open.link.ReadRegisters(data, 1, 3, 100, 2).code, kLinkOk);
  open.link.ReadRegisters(data, 1, 3, 100, 2);  // silence: only the request is traced

  const std::vector<TracedFrame> frames = trace.frames();
  // Request, reply, then the second request that nothing answered.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(frames[0].sent);
  // Only the first size bytes are valid; they must equal what the fake line recorded as sent.
  EXPECT_EQ(Bytes(frames[0].bytes.begin(), frames[0].bytes.begin() + frames[0].size),
            open.line->sent[0]);
  // The reply came in two reads (header, then the rest) and is one frame.
  EXPECT_FALSE(frames[1].sent);
  EXPECT_EQ(Bytes(frames[1].bytes.begin(), frames[1].bytes.begin() + frames[1].size), reply);
  EXPECT_TRUE(frames[2].sent);
  // Frames come out in the order they happened, with times that never go backwards.
  EXPECT_LE(frames[0].timeUs, frames[1].timeUs);
  EXPECT_LE(frames[1].timeUs, frames[2].timeUs);
}

TEST(FrameTrace, KeepsTheNewestFramesAndCutsLongOnes) {
  FrameTrace trace;
  const Bytes big(300, 0xAB);
  for (int i = 0; i < 300; ++i) {
    // The byte value does not matter. Each frame is identified by its time i.
    const uint8_t n = static_cast<uint8_t>(i);
    trace.add(i % 2 == 0, &n, 1, i);
  }
  // One 300-byte frame at time 1000 is the newest of 301 frames.
  trace.add(false, big.data(), big.size(), 1000);
  const std::vector<TracedFrame> frames = trace.frames();
  ASSERT_EQ(frames.size(), FrameTrace::kKeptFrames);
  // 301 frames were added with times 0 to 299, then 1000. Keeping the newest K drops the oldest
  // 301 − K, so the first kept time is 301 − K. With K = 100 that would be 201.
  EXPECT_EQ(frames.front().timeUs, 300 - static_cast<int64_t>(FrameTrace::kKeptFrames) + 1);
  // The stored bytes are cut at kMaxBytes, while length still records the frame's real 300 bytes.
  EXPECT_EQ(frames.back().size, TracedFrame::kMaxBytes);
  EXPECT_EQ(frames.back().length, 300u);
}

}  // namespace
}  // namespace zol::test
