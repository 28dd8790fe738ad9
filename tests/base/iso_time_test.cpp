// ISO times of replies and files: fractions cut, not rounded; times before
// the epoch and far ahead written as on any system.
#include "base/iso_time.h"

#include <gtest/gtest.h>

namespace zol {
namespace {

TEST(IsoTimeTest, WritesUtcWithTheFractionAsked) {
  const struct {
    int64_t us;
    int digits;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1797412027123456, 0, "2026-12-16T09:07:07Z"},
      {1797412027123456, 3, "2026-12-16T09:07:07.123Z"},
      {1797412027123456, 6, "2026-12-16T09:07:07.123456Z"},
      {1709251199999999, 3, "2024-02-29T23:59:59.999Z"},
      {-1, 6, "1969-12-31T23:59:59.999999Z"},
      {-1500000, 3, "1969-12-31T23:59:58.500Z"},
      {32540313600000000, 0, "3001-03-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    std::string out = "t=";
    appendIsoTime(out, c.us, c.digits);
    EXPECT_EQ(out, std::string("t=") + c.text) << c.us << " with " << c.digits << " digits";
  }
}

}  // namespace
}  // namespace zol
