// The session cookie found among the others a browser sends.
#include "auth/sessions.h"

#include <gtest/gtest.h>

namespace zol::test {
namespace {

TEST(CookieTest, FindsTheNamedCookie) {
  EXPECT_EQ(cookieValue("zol_session=abc", "zol_session"), "abc");
  EXPECT_EQ(cookieValue("a=1; zol_session=abc ; b=2", "zol_session"), "abc");
  EXPECT_EQ(cookieValue("xzol_session=abc; zol_session2=d", "zol_session"), "");
  EXPECT_EQ(cookieValue("", "zol_session"), "");
  EXPECT_EQ(cookieValue(";;=;zol_session", "zol_session"), "");
}

}  // namespace
}  // namespace zol::test
