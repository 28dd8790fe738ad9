// The link over a real pseudo-terminal: the termios path, the reply checks
// and the port's life (exclusive open, line settings, hang-up).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "link/rtu_link.h"
#include "tests/link/frames.h"
#include "tests/link/kept_line.h"
#include "tests/link/pty_peer.h"

namespace zol::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The register values the peer reports: 0x1100 + k for the k-th register asked.
Bytes readReply(const Bytes& request) {
  // Byte 5 is the low byte of the register count. These tests ask for at most 10. For a count of 2
  // the data is 0x11 0x00 0x11 0x01.
  const uint8_t count = request[5];
  Bytes reply{request[0], request[1], static_cast<uint8_t>(2 * count)};
  for (uint8_t k = 0; k < count; ++k) reply.insert(reply.end(), {0x11, k});
  return withCrc(reply);
}

// A second byte with the high bit set is a version request. Function 6 gets its request back
// unchanged as the echo, and anything else is answered as a read.
Bytes answer(const Bytes& request) {
  if (request[1] & 0x80) return versionReply("ZOL-TH v2.14\r\nZOL-2R");
  return request[1] == 6 ? request : readReply(request);
}

// The function byte gets its high bit set, and one exception-code byte follows, then the CRC.
Bytes exceptionReply(const Bytes& request, uint8_t code = 2) {
  return withCrc({request[0], static_cast<uint8_t>(request[1] | 0x80), code});
}

// peer is declared before link, so the link is destroyed and its port closed before the peer's
// thread and descriptors go away. SetUp's responder answers every request correctly until a test
// replaces it.
class PtyLink : public ::testing::Test {
 protected:
  void SetUp() override { peer.setResponder(answer); }
  int32_t open(int32_t readTimeoutMs = 200) {
    return link.OpenPort(peer.path(), 19200, 2, 0, 8, readTimeoutMs);
  }

  PtyPeer peer;
  RtuLink link;
};

TEST_F(PtyLink, ChecksEveryReplyAgainstItsRequest) {
  using Change = std::function<Bytes(Bytes)>;
  struct Case {
    const char* name;
    bool write;  // function 6 instead of a read of two registers
    Change reply;
    int32_t result;
  };
  // Changes one bit without recomputing the CRC, so the frame fails its check.
  const auto flip = [](size_t at) {
    return [at](Bytes b) {
      b[at] ^= 0x01;
      return b;
    };
  };
  // Strips the CRC, sets one byte and recomputes the CRC. Only the link's check of the content
  // against the request can catch it. For example, recrc(2, 6) claims 6 data bytes for a read that
  // sends 4.
  const auto recrc = [](size_t at, uint8_t value) {
    return [at, value](Bytes b) {
      b.resize(b.size() - 2);
      b[at] = value;
      return withCrc(b);
    };
  };
  const Change same = [](Bytes b) { return b; };
  // The link waits for the missing byte until its time-out, which is why these cases give -4.
  const Change shortByOne = [](Bytes b) {
    b.pop_back();
    return b;
  };
  const Case cases[] = {
      {"good read", false, same, 0},
      {"read one byte short", false, shortByOne, -4},
      {"read with a data byte flipped", false, flip(4), -1},
      {"read answered for another slave", false, recrc(0, 2), -1},
      {"read answered with another function", false, recrc(1, 3), -1},
      {"read with a wrong byte count", false, recrc(2, 6), -1},
      {"good write", true, same, 0},
      {"write echo with another value", true, recrc(5, 9), -1},
      {"write echo for another register", true, recrc(3, 0xE0), -1},
      {"write one byte short", true, shortByOne, -4},
  };
  // One open serves every case. A case that left bytes behind would disturb the next one.
  ASSERT_EQ(open(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the responder. c lives in cases for the whole test, so the captured
    // reference stays valid.
    peer.setResponder([&](const Bytes& request) { return c.reply(answer(request)); });
    // 0xEE marks bytes the link never wrote, so a failed read must leave all four untouched.
    uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const LinkResult result =
        c.write ? link.WriteSingleRegister(1, 2015, 1) : link.ReadRegisters(data, 1, 4, 0, 2);
    EXPECT_EQ(result.code, c.result);
    if (!c.write) {
      // On success the two registers are 0x1100 and 0x1101, big-endian. On any failure the buffer
      // is unchanged.
      const Bytes expected = c.result == 0 ? Bytes{0x11, 0, 0x11, 1} : Bytes(4, 0xEE);
      EXPECT_EQ(Bytes(data, data + 4), expected);
    }
    EXPECT_FALSE(result.portVanished);
  }
}

TEST_F(PtyLink, ExceptionReplyFailsAsSoonAsItIsIn) {
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes&)> reply;
    int32_t result;
  };
  const Case cases[] = {
      {"exception", [](const Bytes& r) { return exceptionReply(r); }, -4},
      {"exception with a bad CRC",
       [](const Bytes& r) {
         Bytes b = exceptionReply(r);
         // Changes the exception code but keeps the old CRC, so the frame fails its check.
         b[2] ^= 0x04;
         return b;
       },
       -1},
      {"exception from another slave",
       [](const Bytes& r) {
         // Only bytes 0 and 1 of the request are used, so a two-byte frame with id 2 is enough.
         return exceptionReply({2, r[1]});
       },
       -1},
  };
  // A reply that waited out this time-out would show as a slow failure.
  const int32_t timeoutMs = 4000;
  ASSERT_EQ(open(timeoutMs), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.setResponder(c.reply);
    // Only data[0] is 0xEE; the rest are zero, and only data[0] is checked.
    uint8_t data[20] = {0xEE};
    const Clock::time_point began = Clock::now();
    EXPECT_EQ(link.ReadRegisters(data, 1, 3, 2000, 10).code, c.result);
    // Each case's responder answers the write too, and it must fail with the same code.
    EXPECT_EQ(link.WriteSingleRegister(1, 2000, 7).code, c.result);
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(timeoutMs));
    EXPECT_EQ(data[0], 0xEE);
  }
}

TEST_F(PtyLink, LateReplyIsNotTakenForTheNextOne) {
  ASSERT_EQ(open(100), 0);
  // With no responder, the peer records the request and sends nothing.
  peer.setResponder(nullptr);
  uint8_t data[2] = {0xEE, 0xEE};
  EXPECT_EQ(link.ReadRegisters(data, 1, 4, 0, 1).code, -4);
  // The answer to that request comes after the link gave up; it has the very
  // shape of the next reply, so only discarding it keeps it out.
  peer.send(withCrc({0x01, 0x04, 0x02, 0xBA, 0xD0}));
  peer.setResponder(answer);
  // This must yield answer's value, not the late frame's.
  EXPECT_EQ(link.ReadRegisters(data, 1, 4, 5, 1).code, 0);
  EXPECT_EQ(Bytes(data, data + 2), (Bytes{0x11, 0x00}));
}

TEST_F(PtyLink, ReadVersionEndsWhenTheLineFallsSilent) {
  const int32_t timeoutMs = 4000;
  ASSERT_EQ(open(timeoutMs), 0);
  // Two writes, which the line may deliver as one burst or two.
  peer.setResponder([this](const Bytes&) {
    const Bytes reply = versionReply("ZOL-TH v2.14\r\nZOL-2R display");
    peer.send(Bytes(reply.begin(), reply.begin() + 10));
    return Bytes(reply.begin() + 10, reply.end());
  });
  std::string text;
  const Clock::time_point began = Clock::now();
  EXPECT_EQ(link.ReadVersion(1, text).code, 0);
  // The read ended once the line went quiet, not when the 4000 ms time-out ran out.
  EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(timeoutMs));
  EXPECT_EQ(text, "ZOL-TH v2.14\r\nZOL-2R display");
  ASSERT_EQ(peer.requests().size(), 1u);
  // Exactly one version request must have been sent, and in this exact form.
  EXPECT_EQ(peer.requests()[0], (Bytes{0x01, 0x81, 0x8E, 0x04, 0x83, 0x85}));
}

TEST_F(PtyLink, EveryDialogBaudRateIsApplied) {
  for (int32_t rate : {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200}) {
    SCOPED_TRACE(rate);
    // The same link reopens each time, because the previous iteration closed it.
    ASSERT_EQ(link.OpenPort(peer.path(), rate, 2, 0, 8, 500), 0);
    // keptLine reads the settings back through the peer's held descriptor to the port.
    EXPECT_EQ(keptLine(peer.portFd()).baudRate, static_cast<unsigned>(rate));
    EXPECT_TRUE(keptLine(peer.portFd()).raw);
    uint8_t data[2] = {};
    EXPECT_EQ(link.ReadRegisters(data, 1, 3, 1000, 1).code, 0);
    EXPECT_EQ(link.ClosePort(), 0);
  }
}

TEST_F(PtyLink, EveryFramingIsAcceptedOnAPseudoTerminal) {
  // A pseudo-terminal keeps only stop bits and the odd flag of the framing.
  for (uint8_t parity : {0, 1, 2}) {
    for (uint8_t stop : {0, 1, 2}) {
      for (uint8_t bits : {5, 6, 7, 8}) {
        SCOPED_TRACE(testing::Message()
                     << "parity " << +parity << " stop " << +stop << " data " << +bits);
        ASSERT_EQ(link.OpenPort(peer.path(), 19200, parity, stop, bits, 200), 0);
        const KeptLine kept = keptLine(peer.portFd());
        // One and a half stop bits (code 1) are sent as two.
        EXPECT_EQ(kept.twoStopBits, stop != 0);
        // Parity 1 is the only code that shows as odd.
        EXPECT_EQ(kept.oddParity, parity == 1);
        EXPECT_EQ(link.ClosePort(), 0);
      }
    }
  }
  // Opening again with the line the port already has (19200, even, 8, 1).
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(link.ClosePort(), 0);
  ASSERT_EQ(open(), 0);
}

// Bad values in turn: baud 0 and negative, parity 3, stop 3, and 4 or 9 data bits.
TEST_F(PtyLink, LineValuesOutOfRangeFailAndReleaseThePort) {
  struct Case {
    int32_t baud;
    uint8_t parity, stop, bits;
  };
  for (const Case& c : {Case{0, 2, 0, 8}, Case{-9600, 2, 0, 8}, Case{19200, 3, 0, 8},
                        Case{19200, 2, 3, 8}, Case{19200, 2, 0, 4}, Case{19200, 2, 0, 9}}) {
    SCOPED_TRACE(testing::Message()
                 << c.baud << " " << +c.parity << " " << +c.stop << " " << +c.bits);
    EXPECT_EQ(link.OpenPort(peer.path(), c.baud, c.parity, c.stop, c.bits, 200), -1);
    EXPECT_FALSE(link.IsOpen());
    // A fresh link can open the port, so the failed open did not keep it locked.
    RtuLink other;
    EXPECT_EQ(other.OpenPort(peer.path(), 19200, 2, 0, 8, 200), 0);
  }
}

TEST_F(PtyLink, PortIsOpenedExclusively) {
  ASSERT_EQ(open(), 0);
  RtuLink second;
  // A port held by another link gives -3, the same code as a missing port.
  EXPECT_EQ(second.OpenPort(peer.path(), 19200, 2, 0, 8, 200), -3);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(link.ClosePort(), 0);
  // A second close finds nothing open and returns -1.
  EXPECT_EQ(link.ClosePort(), -1);
  EXPECT_EQ(second.OpenPort(peer.path(), 19200, 2, 0, 8, 200), 0);
  uint8_t data[2] = {};
  EXPECT_EQ(second.ReadRegisters(data, 1, 3, 1000, 1).code, 0);
}

TEST_F(PtyLink, MissingPortCannotBeOpenedAndNothingIsSent) {
  EXPECT_EQ(link.OpenPort(peer.path() + "-missing", 19200, 2, 0, 8, 200), -3);
  uint8_t data[2] = {};
  std::string text;
  // All three calls are made on a link that never opened.
  for (const LinkResult& result :
       {link.ReadRegisters(data, 1, 3, 1000, 1), link.WriteSingleRegister(1, 2000, 1),
        link.ReadVersion(1, text)}) {
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.outcome, LinkOutcome::kPortError);
    EXPECT_FALSE(result.portVanished);
  }
  // Nothing reached the peer, so the calls failed before writing.
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(PtyLink, HangUpIsToldApartFromASilentDevice) {
  ASSERT_EQ(open(100), 0);
  uint8_t data[2] = {};
  peer.setResponder(nullptr);
  // A silent device only times out, and the port stays counted as present.
  const LinkResult silent = link.ReadRegisters(data, 1, 3, 1000, 1);
  EXPECT_EQ(silent.code, -4);
  EXPECT_FALSE(silent.portVanished);

  // Closes the master, as an unplugged adapter would.
  peer.hangUp();
  std::string text;
  for (const LinkResult& result :
       {link.ReadRegisters(data, 1, 3, 1000, 1), link.WriteSingleRegister(1, 2000, 1),
        link.ReadVersion(1, text)}) {
    // The codes alone need not differ from other failures. portVanished is what marks the hang-up.
    EXPECT_NE(result.code, 0);
    EXPECT_TRUE(result.portVanished);
  }
  // The link never closes the port by itself.
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(link.ClosePort(), 0);
}

}  // namespace
}  // namespace zol::test
