// DeviceStatusBook: the error hand-over, the readings kept through an outage,
// and the state names the site shows.
#include "device/device_status_book.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zol {
namespace {

TEST(DeviceStatusBook, ErrorIsHandedOverOnceEvenWhenEmpty) {
  DeviceStatusBook book;
  std::string text = "untouched";
  EXPECT_FALSE(book.takeError(text));
  EXPECT_EQ(text, "untouched");

  book.reportError("Error read 0 register !!!", 1000);
  book.reportError("", 2000);
  EXPECT_TRUE(book.takeError(text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(book.takeError(text));
  const DeviceStatus status = book.snapshot(DeviceStatusBook::Clock::now());
  EXPECT_EQ(status.lastError, "");
  EXPECT_EQ(status.lastErrorAtMs, 2000);
}

// Only a decode right after a turn that read the readings' blocks is kept:
// one after a failed turn shows the error readings, which are not the
// device's.
TEST(DeviceStatusBook, ReadingsComeOnlyFromADecodeOfATurnThatReadThem) {
  DeviceStatusBook book;
  const auto now = DeviceStatusBook::Clock::now();
  DATA_ZOL record;
  record.temperature = 231;
  record.humidity = 455;

  book.noteDecoded(record, true, 100);  // no turn told yet
  EXPECT_FALSE(book.snapshot(now).readings);
  EXPECT_FALSE(book.snapshot(now).msSinceFresh);

  book.noteTurn({}, true, now);
  book.noteDecoded(record, true, 200);
  record.temperature = kErrorReading;
  book.noteDecoded(record, true, 300);  // the turn's readings are kept once
  book.noteTurn({0, 7}, false, now);
  book.noteDecoded(record, false, 400);
  DeviceStatus status = book.snapshot(now);
  ASSERT_TRUE(status.readings);
  EXPECT_EQ(status.readings->temperature, 231);
  EXPECT_EQ(status.readings->atMs, 200);
  EXPECT_EQ(status.failedBlocks, (std::vector<int>{0, 7}));
  EXPECT_EQ(status.msSinceFresh, 0);
  EXPECT_TRUE(status.settingsKnown);

  // The link ended: nothing shown is the device's, and a turn told before
  // that keeps nothing after it.
  book.noteTurn({}, true, now);
  book.noteNoDevice();
  book.noteDecoded(record, false, 500);
  status = book.snapshot(now);
  EXPECT_FALSE(status.readings);
  EXPECT_FALSE(status.settingsKnown);
  EXPECT_TRUE(status.failedBlocks.empty());
}

TEST(DeviceStatusBook, StateNames) {
  const std::pair<DeviceThreadState, const char*> names[] = {
      {DeviceThreadState::kScanning, "scanning"},
      {DeviceThreadState::kWaitingForSearch, "waiting for Search"},
      {DeviceThreadState::kSearching, "searching"},
      {DeviceThreadState::kWaitingForStart, "waiting for Start"},
      {DeviceThreadState::kPolling, "polling"},
      {DeviceThreadState::kReconnecting, "reconnecting"},
      {DeviceThreadState::kEnded, "ended"},
  };
  for (const auto& [state, name] : names) EXPECT_STREQ(deviceThreadStateName(state), name);
}

}  // namespace
}  // namespace zol
