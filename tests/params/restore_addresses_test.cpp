// The address checks of a restore that writes addr_rs485: no two devices at
// one address, at the end or on the way, and none at an address that is no id.
#include "params/restore_addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zol {
namespace {

TEST(RestoreAddresses, NoTwoDevicesAtOneAddress) {
  const struct {
    const char* name;
    std::vector<RestoreTarget> targets;
    bool oneFileForAll;
    std::vector<uint8_t> answering;  // what the line answers at
    std::string refusal;
  } cases[] = {
      {"each stays", {{5, 5}, {7, 7}}, false, {5, 7}, ""},
      {"a move to a free address", {{5, 9}, {7, 7}}, false, {5, 7}, ""},
      {"one file for several",
       {{5, 4}, {7, 4}, {9, 4}},
       true,
       {5, 7, 9},
       "addr_rs485 would give Modbus IDs 5, 7 and 9 one address (4): one file restored onto "
       "several devices cannot carry the address (leave out --include-line-keys)"},
      // Even when the address is the first device's own: the others would join it.
      {"one file, the first's own address",
       {{5, 5}, {7, 5}},
       true,
       {5, 7},
       "addr_rs485 would give Modbus IDs 5 and 7 one address (5): one file restored onto "
       "several devices cannot carry the address (leave out --include-line-keys)"},
      {"one file for one", {{5, 5}}, true, {5}, ""},
      {"two left at one address",
       {{5, 8}, {7, 8}},
       false,
       {5, 7},
       "addr_rs485 would leave Modbus IDs 5 and 7 all at address 8"},
      {"one moved onto one that stays",
       {{5, 7}, {7, 7}},
       false,
       {5, 7},
       "addr_rs485 would leave Modbus IDs 5 and 7 all at address 7"},
      {"an address no device may have",
       {{5, 0}},
       false,
       {5},
       "addr_rs485 0 for Modbus ID 5 is not a Modbus ID (1 to 247)"},
      {"an address past 247",
       {{5, 248}},
       false,
       {5},
       "addr_rs485 248 for Modbus ID 5 is not a Modbus ID (1 to 247)"},
      {"a move onto a device outside the restore",
       {{5, 9}},
       false,
       {5, 9},
       "addr_rs485 would move Modbus ID 5 to address 9, where a device answers now"},
      // Written one after the other, a swap has two devices at one address on the way.
      {"a swap",
       {{5, 7}, {7, 5}},
       false,
       {5, 7},
       "addr_rs485 would move Modbus ID 5 to address 7, where a device answers now"},
  };
  for (const auto& c : cases) {
    std::string refusal = addressClash(c.targets, c.oneFileForAll);
    if (refusal.empty()) refusal = addressTaken(c.targets, c.answering);
    EXPECT_EQ(refusal, c.refusal) << c.name;
  }
}

TEST(RestoreAddresses, TheAddressesToAskAreTheNewOnes) {
  EXPECT_EQ(addressesMovedTo({{5, 9}, {7, 7}, {8, 9}, {10, 6}}), (std::vector<uint8_t>{6, 9}));
  EXPECT_TRUE(addressesMovedTo({{5, 5}}).empty());
}

}  // namespace
}  // namespace zol
