// The keys of a device's place on the line: that each is a setting a file
// carries, and how a list of their names is read (the site sends one).
#include "params/line_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/settings_table.h"

namespace zol {
namespace {

// A renamed setting would leave its old name here and let the new one through.
TEST(LineKeys, EachIsAWritableSetting) {
  for (const std::string_view key : kLineKeys) {
    EXPECT_NE(findWritableSetting(key), nullptr) << key;
  }
  EXPECT_FALSE(isLineKey("brlevel"));
  EXPECT_TRUE(LineKeys{}.writes("brlevel"));
  EXPECT_FALSE(LineKeys{}.writes("addr_rs485"));
  EXPECT_TRUE(LineKeys::all().writes("usb_parity"));
}

TEST(LineKeys, NamesAreReadStrictly) {
  const struct {
    std::string_view names;
    bool accepted;
    std::vector<std::string_view> included;
  } cases[] = {
      {"", true, {}},
      {"addr_rs485", true, {"addr_rs485"}},
      {"usb_parity,addr_rs485,usb_parity", true, {"addr_rs485", "usb_parity"}},
      {"addr_rs485,brlevel", false, {}},  // not a line key: refused, not ignored
      {"ADDR_RS485", false, {}},
      {",addr_rs485", false, {}},
      {"addr_rs485,,usb_parity", false, {}},
  };
  for (const auto& c : cases) {
    LineKeys keys;
    std::string error;
    EXPECT_EQ(parseLineKeys(c.names, keys, error), c.accepted) << c.names;
    if (!c.accepted) {
      EXPECT_NE(error.find("is not one of the line's keys"), std::string::npos) << error;
      continue;
    }
    for (const std::string_view key : kLineKeys) {
      const bool asked = std::find(c.included.begin(), c.included.end(), key) != c.included.end();
      EXPECT_EQ(keys.includes(key), asked) << c.names << ": " << key;
    }
  }
  std::string error;
  LineKeys keys;
  ASSERT_FALSE(parseLineKeys("addr_rs485,brlevel", keys, error));
  EXPECT_EQ(error,
            "\"brlevel\" is not one of the line's keys (addr_rs485, rs485_bdrate, rs485_parity, "
            "usb_bdrate, usb_parity)");
}

}  // namespace
}  // namespace zol
