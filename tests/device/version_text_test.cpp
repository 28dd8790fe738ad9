#include "device/version_text.h"

#include <gtest/gtest.h>

namespace zol {
namespace {

TEST(VersionText, SplitsAtTheFirstCarriageReturn) {
  struct Case {
    const char* text;
    const char* firmware;
    const char* model;
  };
  const Case cases[] = {
      {"ZOL-TH v2.14\r\nZOL-2R display", "ZOL-TH v2.14", "ZOL-2R display"},
      // Without a carriage return nothing is lost: all of it is the firmware.
      {"ZOL-TH v2.14", "ZOL-TH v2.14", ""},
      {"", "", ""},
      {"v1\r", "v1", ""},
      {"v1\r\n", "v1", ""},
      {"\r\nmodel", "", "model"},
      {"v1\r\nline 2\r\nline 3", "v1", "line 2\r\nline 3"},
  };
  for (const Case& c : cases) {
    const VersionParts parts = splitVersionText(c.text);
    EXPECT_EQ(parts.firmware, c.firmware) << c.text;
    EXPECT_EQ(parts.model, c.model) << c.text;
  }
}

}  // namespace
}  // namespace zol
