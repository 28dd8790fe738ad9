// The ledger keeps fates by age: a long restore does not push out the site's
// own change, old settled fates go, and a change under way always stays.
#include "device/write_ledger.h"

#include <gtest/gtest.h>

#include "tests/device/setting_writes.h"

namespace zol {
namespace {

constexpr int64_t kMinute = 60'000;

TEST(WriteLedger, KeepsTenMinutesOfFatesWhateverTheirNumberAndAChangeUnderWayAlways) {
  WriteLedger ledger;
  const int64_t start = 1'000'000'000;
  const uint64_t site =
      ledger.add(changeOf("brlevel", 4), kNoDisplaySet, 3001, WriteSource::kSite, "", start);
  ledger.finish(site, true, "", start);
  ledger.decoded({}, {}, start);  // brlevel 0 read back: kept
  const uint64_t underWay =
      ledger.add(changeOf("offset", 3, 0), 0, 2000, WriteSource::kSite, "", start);
  // A restore of 71 keys, one a second.
  for (int64_t i = 0; i < 71; ++i) {
    const uint64_t id =
        ledger.add(changeOf("uplimit", 300, 1), 1, 2016, WriteSource::kFile, "", start + i * 1000);
    ledger.finish(id, false, "Error write register !!!", start + i * 1000);
  }
  ASSERT_NE(ledger.find(site), nullptr);
  EXPECT_EQ(ledger.find(site)->fate, WriteFate::kKept);
  EXPECT_EQ(ledger.find(site)->source, WriteSource::kSite);
  EXPECT_EQ(ledger.entries().size(), 73u);
  EXPECT_TRUE(ledger.pending(2000));
  EXPECT_FALSE(ledger.pending(2016));

  // Ten minutes after the restore's last write, the next change drops the
  // settled fates; the queued one stays however old it is.
  const uint64_t late = ledger.add(changeOf("brlevel", 5), kNoDisplaySet, 3001, WriteSource::kMqtt,
                                   "", start + 71'000 + 10 * kMinute + 1);
  EXPECT_EQ(ledger.find(site), nullptr);
  ASSERT_NE(ledger.find(underWay), nullptr);
  EXPECT_EQ(ledger.find(underWay)->fate, WriteFate::kQueued);
  ASSERT_NE(ledger.find(late), nullptr);
  EXPECT_EQ(ledger.entries().size(), 2u);
}

TEST(WriteLedger, AFloodOfRefusalsIsBoundedAndPushesOutNoOtherFate) {
  WriteLedger ledger;
  const int64_t now = 1'000'000'000;
  const uint64_t confirmed =
      ledger.add(changeOf("brlevel", 0), kNoDisplaySet, 3001, WriteSource::kSite, "", now);
  ledger.finish(confirmed, true, "", now);
  ledger.decoded({}, {}, now);
  ASSERT_EQ(ledger.find(confirmed)->fate, WriteFate::kConfirmed);
  uint64_t last = 0;
  for (size_t i = 0; i < 3 * WriteLedger::kMaxEntries; ++i) {
    last = ledger.add(changeOf("brlevel", 4), kNoDisplaySet, 3001, WriteSource::kMqtt,
                      "The device is not answering; nothing was sent", now);
  }
  EXPECT_LE(ledger.entries().size(), WriteLedger::kMaxEntries);
  EXPECT_NE(ledger.find(confirmed), nullptr);
  ASSERT_NE(ledger.find(last), nullptr);
  EXPECT_EQ(ledger.find(last)->fate, WriteFate::kRefused);
  EXPECT_EQ(ledger.find(last)->message, "The device is not answering; nothing was sent");
}

}  // namespace
}  // namespace zol
