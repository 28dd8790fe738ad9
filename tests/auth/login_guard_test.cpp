// The wait after wrong passwords, per client address.
#include "auth/login_guard.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zol::test {
namespace {

using std::chrono::seconds;

TEST(LoginWaitTest, DoublesFromOneSecondUpToAMinute) {
  LoginGuard guard;
  auto now = LoginGuard::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(guard.waitFor("10.0.0.1", now), seconds(0));
  for (const int expected : {1, 2, 4, 8, 16, 32, 60, 60, 60}) {
    guard.failed("10.0.0.1", now);
    EXPECT_EQ(guard.waitFor("10.0.0.1", now), seconds(expected));
    now += seconds(expected) - std::chrono::milliseconds(1);
    EXPECT_EQ(guard.waitFor("10.0.0.1", now), seconds(1));  // rounded up
    now += std::chrono::milliseconds(1);
    EXPECT_EQ(guard.waitFor("10.0.0.1", now), seconds(0));
  }
  EXPECT_EQ(guard.waitFor("10.0.0.2", now), seconds(0));  // per address
  guard.succeeded("10.0.0.1");
  guard.failed("10.0.0.1", now);
  EXPECT_EQ(guard.waitFor("10.0.0.1", now), seconds(1));  // the right password started it afresh

  // Quiet for a while after its wait, an address starts afresh too.
  guard.failed("10.0.0.1", now += seconds(1));
  EXPECT_EQ(guard.waitFor("10.0.0.1", now), seconds(2));
  now += seconds(2) + LoginGuard::kForgetAfter;
  guard.failed("10.0.0.1", now);
  EXPECT_EQ(guard.waitFor("10.0.0.1", now), seconds(1));
}

TEST(LoginWaitTest, KeepsOnlyTheMostRecentlyFailingAddresses) {
  LoginGuard guard({}, 2);
  const auto now = LoginGuard::Clock::time_point{} + std::chrono::hours(1);
  guard.failed("a", now);
  guard.failed("b", now);
  guard.failed("a", now);  // "a" is now the most recent
  guard.failed("c", now);  // pushes "b" out
  EXPECT_EQ(guard.waitFor("a", now), seconds(2));
  EXPECT_EQ(guard.waitFor("b", now), seconds(0));
  EXPECT_EQ(guard.waitFor("c", now), seconds(1));
}

}  // namespace
}  // namespace zol::test
