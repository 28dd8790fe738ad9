// Which client addresses are this machine itself.
#include "http/peer_address.h"

#include <gtest/gtest.h>

namespace zol::test {
namespace {

TEST(PeerAddressTest, LoopbackOnlyForThisMachine) {
  // Any 127.x.x.x address, ::1 and the IPv4-mapped form of a loopback address count as this
  // machine.
  for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(isLoopbackAddress(address)) << address;
  }
  // Names, trailing characters and every other address, mapped or not, are refused.
  for (const char* address : {"", "192.168.1.20", "128.0.0.1", "::2", "fe80::1", "::ffff:10.0.0.1",
                              "localhost", "127.0.0.1 ", "127.0.0.1x"}) {
    EXPECT_FALSE(isLoopbackAddress(address)) << address;
  }
}

}  // namespace
}  // namespace zol::test
