// The ticker's side of the connections' deadlines: who is expired, and when.
#include "http/deadline_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zol::test {
namespace {

using Clock = DeadlineWatch::Clock;
using std::chrono::seconds;

struct Counted : DeadlineWatch::Entry {
  using Entry::Entry;
  void expire() override { ++expired; }
  int expired = 0;
};

TEST(DeadlineWatchTest, ExpiresOnlyThoseLateAndEachOnce) {
  DeadlineWatch watch;
  const Clock::time_point now = Clock::now();
  std::vector<std::unique_ptr<Counted>> entries;
  for (int i = 0; i < 5; ++i) entries.push_back(std::make_unique<Counted>(watch));
  entries[0]->expiresAt(now - seconds(1));
  entries[1]->expiresAt(now + seconds(1));
  // entries[2] never expires.
  entries[3]->expiresAt(now - seconds(1));
  entries[4]->expiresAt(now);  // due, not yet past

  watch.expireLate(now);
  watch.expireLate(now);  // the late ones are not closed twice
  EXPECT_EQ(entries[0]->expired, 1);
  EXPECT_EQ(entries[1]->expired, 0);
  EXPECT_EQ(entries[2]->expired, 0);
  EXPECT_EQ(entries[3]->expired, 1);
  EXPECT_EQ(entries[4]->expired, 0);

  // A deadline set again after expiring counts again; one put off does not.
  entries[0]->expiresAt(now + seconds(1));
  entries[3]->expiresAt(now + seconds(1));
  entries[1]->expiresNever();
  watch.expireLate(now + seconds(2));
  EXPECT_EQ(entries[0]->expired, 2);
  EXPECT_EQ(entries[1]->expired, 0);
  EXPECT_EQ(entries[3]->expired, 2);
  EXPECT_EQ(entries[4]->expired, 1);
}

TEST(DeadlineWatchTest, EntriesLeavingInAnyOrderKeepTheOthersWatched) {
  DeadlineWatch watch;
  const Clock::time_point late = Clock::now() - seconds(1);
  std::vector<std::unique_ptr<Counted>> entries;
  for (int i = 0; i < 5; ++i) entries.push_back(std::make_unique<Counted>(watch));
  // The newest (the list's head), one in the middle and the oldest (its tail).
  entries[4].reset();
  entries[2].reset();
  entries[0].reset();
  for (const auto& entry : entries) {
    if (entry) entry->expiresAt(late);
  }
  auto newcomer = std::make_unique<Counted>(watch);
  newcomer->expiresAt(late);
  watch.expireLate(Clock::now());
  EXPECT_EQ(entries[1]->expired, 1);
  EXPECT_EQ(entries[3]->expired, 1);
  EXPECT_EQ(newcomer->expired, 1);
  entries.clear();
  newcomer.reset();
  watch.expireLate(Clock::now());  // empty again: nothing left to touch
}

}  // namespace
}  // namespace zol::test
