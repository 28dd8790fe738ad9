// The link over a Windows COM port against the simulator: the port is
// zol-sim's pseudo-terminal, which Wine lists as a COM port
// (link_on_com_port.py starts the simulator, enters the port and names it
// in ZOL_TEST_COM_PORT). The same cases as over the pseudo-terminal on
// Linux where they need no fault of the simulator's: values, the write, the
// version, every framing, values out of range, exclusive opening, a missing
// port, and a silent device's time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "link/rtu_link.h"

namespace zol::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string comPort() {
  const char* name = std::getenv("ZOL_TEST_COM_PORT");
  return name ? name : "";
}

class ComPortLink : public ::testing::Test {
 protected:
  void SetUp() override {
    port = comPort();
    if (port.empty()) GTEST_SKIP() << "run by link_on_com_port.py, which sets ZOL_TEST_COM_PORT";
  }
  int32_t open(int32_t timeoutMs = 1000) { return link.OpenPort(port, 19200, 2, 0, 8, timeoutMs); }

  std::string port;
  RtuLink link;
};

TEST_F(ComPortLink, ReadsWritesAndReadsTheVersion) {
  ASSERT_EQ(open(), 0);
  uint8_t data[34] = {};
  // Relay 1 of the simulator's registers at start: 1, 0, 230, 240, 0.
  ASSERT_EQ(link.ReadRegisters(data, 1, 3, 100, 5).code, 0);
  const int relay[] = {1, 0, 230, 240, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(data[2 * k] << 8 | data[2 * k + 1], relay[k]) << k;
  ASSERT_EQ(link.ReadRegisters(data, 1, 4, 0, 1).code, 0);
  EXPECT_EQ(data[0] << 8 | data[1], 231);

  ASSERT_EQ(link.WriteSingleRegister(1, 3001, 5).code, 0);
  ASSERT_EQ(link.ReadRegisters(data, 1, 3, 3001, 1).code, 0);
  EXPECT_EQ(data[0] << 8 | data[1], 5);

  std::string text;
  const Clock::time_point began = Clock::now();
  EXPECT_EQ(link.ReadVersion(1, text).code, 0);
  EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(1000));
  EXPECT_FALSE(text.empty());
}

TEST_F(ComPortLink, EveryFramingAndRateIsAccepted) {
  // The simulator's pseudo-terminal has no framing: only the link's own
  // acceptance is seen, the 8E1 it already has included (Wine refuses that
  // one on a pseudo-terminal unless the port goes through 8N1 first). 7N1
  // is left out: from 8N1 it changes only the data bits, which a
  // pseudo-terminal keeps at 8, and Wine refuses it there whatever the route.
  for (int32_t rate : {1200, 9600, 14400, 19200, 115200}) {
    for (uint8_t parity : {0, 1, 2, 2}) {
      for (uint8_t stop : {0, 1, 2}) {
        for (uint8_t bits : {5, 7, 8}) {
          if (bits == 7 && parity == 0 && stop == 0) continue;
          SCOPED_TRACE(testing::Message()
                       << rate << " parity " << +parity << " stop " << +stop << " data " << +bits);
          ASSERT_EQ(link.OpenPort(port, rate, parity, stop, bits, 200), 0);
          EXPECT_EQ(link.ClosePort(), 0);
        }
      }
    }
  }
  ASSERT_EQ(open(), 0);
  uint8_t data[2] = {};
  EXPECT_EQ(link.ReadRegisters(data, 1, 3, 1000, 1).code, 0);
}

TEST_F(ComPortLink, LineValuesOutOfRangeFailAndReleaseThePort) {
  struct Case {
    int32_t baud;
    uint8_t parity, stop, bits;
  };
  for (const Case& c : {Case{0, 2, 0, 8}, Case{-9600, 2, 0, 8}, Case{19200, 3, 0, 8},
                        Case{19200, 2, 3, 8}, Case{19200, 2, 0, 4}, Case{19200, 2, 0, 9}}) {
    SCOPED_TRACE(testing::Message()
                 << c.baud << " " << +c.parity << " " << +c.stop << " " << +c.bits);
    EXPECT_EQ(link.OpenPort(port, c.baud, c.parity, c.stop, c.bits, 200), -1);
    EXPECT_FALSE(link.IsOpen());
    RtuLink other;
    EXPECT_EQ(other.OpenPort(port, 19200, 2, 0, 8, 200), 0);
  }
}

TEST_F(ComPortLink, PortIsOpenedExclusively) {
  ASSERT_EQ(open(), 0);
  RtuLink second;
  EXPECT_EQ(second.OpenPort(port, 19200, 2, 0, 8, 200), -3);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(link.ClosePort(), 0);
  EXPECT_EQ(link.ClosePort(), -1);
  EXPECT_EQ(second.OpenPort(port, 19200, 2, 0, 8, 200), 0);
  uint8_t data[2] = {};
  EXPECT_EQ(second.ReadRegisters(data, 1, 3, 1000, 1).code, 0);
}

TEST_F(ComPortLink, MissingPortCannotBeOpened) {
  EXPECT_EQ(link.OpenPort("COM250", 19200, 2, 0, 8, 200), -3);
  EXPECT_EQ(link.OpenPort("\\\\.\\COM250", 19200, 2, 0, 8, 200), -3);
  uint8_t data[2] = {};
  std::string text;
  for (const zol::LinkResult& result :
       {link.ReadRegisters(data, 1, 3, 1000, 1), link.WriteSingleRegister(1, 2000, 1),
        link.ReadVersion(1, text)}) {
    EXPECT_EQ(result.code, -1);
    EXPECT_FALSE(result.portVanished);
  }
}

// Another id gets no reply: the read ends with the time-out, not before, and
// the device counts as silent, not gone.
TEST_F(ComPortLink, SilentDeviceWaitsOutTheTimeOut) {
  constexpr int32_t kTimeoutMs = 300;
  ASSERT_EQ(open(kTimeoutMs), 0);
  uint8_t data[2] = {};
  const Clock::time_point began = Clock::now();
  const zol::LinkResult silent = link.ReadRegisters(data, 9, 3, 1000, 1);
  EXPECT_EQ(silent.code, -4);
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(kTimeoutMs));
  EXPECT_FALSE(silent.portVanished);
  // The right id still answers after it.
  EXPECT_EQ(link.ReadRegisters(data, 1, 3, 1000, 1).code, 0);
}

}  // namespace
}  // namespace zol::test
