// The line's poll plan: a device alone reads all sixteen blocks in order; with
// several, every device's readings each round and its settings whole within a
// minute, at once after a write, and again after a silent round.
#include "device/line_poll_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "device/register_image.h"

namespace zol {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr size_t kBlocks = kRegisterBlocks.size();

std::vector<size_t> blocksOf(const std::vector<PlannedRead>& reads, uint8_t id) {
  std::vector<size_t> out;
  for (const PlannedRead& read : reads) {
    if (read.id == id) out.push_back(read.block);
  }
  return out;
}

std::vector<size_t> allBlocks() {
  std::vector<size_t> out(kBlocks);
  for (size_t i = 0; i < kBlocks; ++i) out[i] = i;
  return out;
}

TEST(LinePollPlan, ADeviceAloneReadsEveryBlockInOrderEveryRound) {
  LinePollPlan plan;
  plan.setDevices({9});
  for (const milliseconds last : {0ms, 80ms, 1000ms, 120000ms}) {
    EXPECT_EQ(blocksOf(plan.nextRound(last), 9), allBlocks()) << last.count();
  }
}

TEST(LinePollPlan, EveryDeviceReadsItsReadingsEachRoundAndItsSettingsWithinAMinute) {
  const struct {
    size_t devices;
    milliseconds round;
  } cases[] = {{2, 1000ms},   {32, 1500ms},  {32, 7000ms},
               {32, 59000ms}, {32, 70000ms}, {247, 9000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.devices << " devices, rounds of " << c.round.count());
    std::vector<uint8_t> ids;
    for (size_t i = 0; i < c.devices; ++i) ids.push_back(static_cast<uint8_t>(i + 1));
    LinePollPlan plan;
    plan.setDevices(ids);
    // When each device's block was read last, as the start of its round.
    std::map<std::pair<uint8_t, size_t>, milliseconds> lastRead;
    milliseconds worstGap{0};
    size_t shortestRound = kBlocks * c.devices;
    for (milliseconds now{0}; now < 10min; now += c.round) {
      const std::vector<PlannedRead> reads = plan.nextRound(now == 0ms ? 0ms : c.round);
      for (const uint8_t id : ids) {
        const std::vector<size_t> blocks = blocksOf(reads, id);
        ASSERT_GE(blocks.size(), 3u);
        EXPECT_EQ(std::vector<size_t>(blocks.begin(), blocks.begin() + 3),
                  (std::vector<size_t>{0, 1, 2}));
      }
      if (now > 0ms) shortestRound = std::min(shortestRound, reads.size());
      for (const PlannedRead& read : reads) {
        const auto key = std::make_pair(read.id, read.block);
        if (lastRead.count(key)) worstGap = std::max(worstGap, now - lastRead[key]);
        lastRead[key] = now;
      }
    }
    EXPECT_EQ(lastRead.size(), c.devices * kBlocks);
    // Each block again within a minute, or every round when a round is longer.
    EXPECT_LE(worstGap, std::max(milliseconds(1min), c.round));
    // And no more than that asks: a round of short rounds is not a whole poll.
    if (c.round * 2 <= 1min) {
      EXPECT_LT(shortestRound, kBlocks * c.devices);
    }
  }
}

TEST(LinePollPlan, AWrittenDeviceReadsItsSettingsWholeInTheNextRound) {
  LinePollPlan plan;
  plan.setDevices({3, 5});
  plan.nextRound(0ms);  // the first round reads everything
  const std::vector<PlannedRead> usual = plan.nextRound(1000ms);
  EXPECT_LT(blocksOf(usual, 5).size(), kBlocks);
  plan.wrote(5);
  const std::vector<PlannedRead> after = plan.nextRound(1000ms);
  std::vector<size_t> five = blocksOf(after, 5);
  std::sort(five.begin(), five.end());
  EXPECT_EQ(five, allBlocks());
  EXPECT_EQ(blocksOf(after, 3).size(), blocksOf(usual, 3).size());
  EXPECT_LT(blocksOf(plan.nextRound(1000ms), 5).size(), kBlocks);
}

TEST(LinePollPlan, ASilentDeviceIsAskedForTheSameSettingsAgain) {
  LinePollPlan plan;
  plan.setDevices({3, 5});
  plan.nextRound(0ms);
  const std::vector<size_t> planned = blocksOf(plan.nextRound(1000ms), 5);
  plan.skipped(5);
  EXPECT_EQ(blocksOf(plan.nextRound(1000ms), 5), planned);
  // A silent first round, which reads everything, is whole again.
  plan.setDevices({3, 5, 7});
  plan.nextRound(1000ms);
  plan.skipped(7);
  EXPECT_EQ(blocksOf(plan.nextRound(1000ms), 7).size(), kBlocks);
}

TEST(LinePollPlan, DevicesThatStayKeepTheirPlaceAndNewOnesReadEverythingFirst) {
  LinePollPlan plan;
  plan.setDevices({3, 5});
  plan.nextRound(0ms);
  plan.nextRound(1000ms);
  LinePollPlan same;
  same.setDevices({3, 5});
  same.nextRound(0ms);
  same.nextRound(1000ms);
  plan.setDevices({5, 8, 3});
  const std::vector<PlannedRead> reads = plan.nextRound(1000ms);
  const std::vector<PlannedRead> expected = same.nextRound(1000ms);
  EXPECT_EQ(blocksOf(reads, 3), blocksOf(expected, 3));
  EXPECT_EQ(blocksOf(reads, 5), blocksOf(expected, 5));
  EXPECT_EQ(blocksOf(reads, 8), allBlocks());
  EXPECT_EQ(reads.front().id, 5);  // in the order given
}

}  // namespace
}  // namespace zol
