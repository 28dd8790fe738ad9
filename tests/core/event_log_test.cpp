/*
 * Checks the event log: append numbers lines from 1, after(n, max) returns at most max lines
 * numbered above n, only the newest kKeptLines are kept, and withLineBreaks turns each device line
 * end into a plain break.
 */
#include "core/event_log.h"

#include <gtest/gtest.h>

namespace zol {
namespace {

TEST(EventLog, LinesAreNumberedAndReadAfterANumber) {
  EventLog log;
  EXPECT_TRUE(log.after(0, 10).empty());
  EXPECT_EQ(log.append("one"), 1u);
  EXPECT_EQ(log.append("two\r\nlines"), 2u);
  EXPECT_EQ(log.append("three"), 3u);

  const auto all = log.after(0, 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].seq, 2u);
  EXPECT_EQ(all[1].text, "two\r\nlines");
  const auto newer = log.after(2, 10);
  ASSERT_EQ(newer.size(), 1u);
  EXPECT_EQ(newer[0].text, "three");
  EXPECT_TRUE(log.after(3, 10).empty());
  EXPECT_TRUE(log.after(99, 10).empty());
  // The second argument caps the count: three lines are newer than 0, but only two come back.
  EXPECT_EQ(log.after(0, 2).size(), 2u);
}

// Only the newest lines are kept; a reader far behind gets the oldest kept.
TEST(EventLog, KeepsTheNewestLines) {
  EventLog log;
  for (size_t i = 1; i <= EventLog::kKeptLines + 5; ++i) log.append(std::to_string(i));
  const auto oldest = log.after(0, 1);
  ASSERT_EQ(oldest.size(), 1u);
  EXPECT_EQ(oldest[0].seq, 6u);
  EXPECT_EQ(oldest[0].text, "6");
  EXPECT_EQ(log.after(3, 1)[0].seq, 6u);
  // The last line is numbered kKeptLines + 5, so reading after kKeptLines + 4 leaves only it,
  // though five were allowed.
  EXPECT_EQ(log.after(EventLog::kKeptLines + 4, 5).size(), 1u);
  EXPECT_EQ(log.lastSeq(), EventLog::kKeptLines + 5);
}

TEST(EventLog, DeviceLineEndsBecomeLineBreaks) {
  EXPECT_EQ(withLineBreaks("a\r\nb\rc\nd"), "a\nb\nc\nd");
  EXPECT_EQ(withLineBreaks("\r\"\"\"\"Press"), "\n\"\"\"\"Press");
  EXPECT_EQ(withLineBreaks(""), "");
}

}  // namespace
}  // namespace zol
