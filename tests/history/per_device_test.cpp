// The history per device: devices that share a line or an id keep their own
// readings, a file of the first format is brought up to date in place (or,
// when that fails, left exactly as it was), and its readings go to the first
// device the program adopts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "history/history_devices.h"
#include "history/history_file.h"
#include "history/history_upgrade.h"
#include "tests/history/first_format_file.h"
#include "tests/history/history_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace zol {
namespace {

using namespace test;
using namespace std::chrono_literals;

int64_t userVersion(const fs::path& file) {
  SqliteConnection db;
  if (db.open(file.string(), SQLITE_OPEN_READONLY) != SQLITE_OK) return -1;
  SqliteStatement version(db, "PRAGMA user_version");
  return version.ok() && version.step() == SQLITE_ROW ? version.integer(0) : -1;
}

class PerDeviceTest : public HistoryTest {
 protected:
  bool asideFileExists() {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().find(".aside-") != std::string::npos) return true;
    }
    return false;
  }
};

// Devices on one line, and the same id on two lines, each keep their own
// readings, minutes and retention, even at the very same times.
TEST_F(PerDeviceTest, DevicesSharingALineOrAnIdKeepTheirOwnHistory) {
  const DeviceKey devices[] = {{"/dev/ttyUSB0", 1},
                               {"/dev/ttyUSB0", 2},
                               {"COM3", 1},
                               {"/dev/serial/by-id/usb-FTDI port 0", 247}};
  HistoryRetention retention;
  retention.rawDays = 7;
  retention.minuteDays = 30;
  now = base;
  startStore(retention);
  std::vector<Reading> all;
  for (size_t d = 0; d < std::size(devices); ++d) {
    const auto offset = static_cast<int32_t>(d * 100);
    // Two readings in one minute, and one past the retention.
    all.push_back(
        reading(base - kHour, 100 + offset, 400, RelayState::kOn, RelayState::kOff, devices[d]));
    all.push_back(reading(base - kHour + 1000, 110 + offset, 420, RelayState::kOff, RelayState::kOn,
                          devices[d]));
    all.push_back(reading(base - 40 * kDay, 1, 1, RelayState::kOff, RelayState::kOff, devices[d]));
  }
  // Interleaved, as several devices polled in turn hand them over.
  add(all);
  ASSERT_TRUE(store->flush(10s));  // the next turn keeps within the retention

  for (size_t d = 0; d < std::size(devices); ++d) {
    SCOPED_TRACE(deviceKeyText(devices[d]));
    const auto offset = static_cast<int32_t>(d * 100);
    const std::vector<Reading> kept = readings(base - 60 * kDay, base, devices[d]);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].temperature, 100 + offset);
    EXPECT_EQ(kept[1].temperature, 110 + offset);
    EXPECT_EQ(kept[1].device, devices[d]);
    const HistoryBuckets minutes = buckets(base - kHour, base - kHour + kMinute, 1, devices[d]);
    ASSERT_EQ(minutes.buckets.size(), 1u);
    EXPECT_EQ(minutes.buckets[0].readings, 2);
    EXPECT_DOUBLE_EQ(minutes.buckets[0].temperatureMean, 105.0 + offset);
    EXPECT_EQ(minutes.buckets[0].relay2, RelayState::kOn);
  }
  // A device the file does not know, and the one whose id differs, have none.
  EXPECT_TRUE(readings(base - 60 * kDay, base, {"/dev/ttyUSB0", 3}).empty());
  EXPECT_TRUE(buckets(base - kDay, base, 10, {"/dev/ttyUSB1", 1}).buckets.empty());
  EXPECT_TRUE(logLines().empty());
}

// A file of the first format is brought up to date where it is; its readings
// read on as no known device's until the default device takes them, and that
// device's own readings follow them.
TEST_F(PerDeviceTest, AFirstFormatFileIsUpgradedAndAdoptedByTheDefaultDevice) {
  writeFirstFormat(file, base, 90);
  const DeviceKey adopted{"/dev/ttyUSB0", 5};
  const DeviceKey other{"/dev/ttyUSB0", 6};
  startStore();
  add({reading(base + 100000, 300, 600, RelayState::kOn, RelayState::kOff, other)});
  EXPECT_EQ(userVersion(file), kHistorySchemaVersion);
  const std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("brought up to date"), std::string::npos) << lines[0];
  EXPECT_FALSE(asideFileExists());
  const std::vector<Reading> old = readings(base, base + kHour, DeviceKey{});
  ASSERT_EQ(old.size(), 90u);
  EXPECT_EQ(old[89].temperature, 209);
  EXPECT_EQ(old[0].relay2, RelayState::kUnused);
  EXPECT_EQ(buckets(base, base + 2 * kMinute, 2, DeviceKey{}).buckets[1].readings, 30);

  store->adoptDefaultDevice(adopted);
  add({reading(base + 95000, 250, 550, RelayState::kOn, RelayState::kOff, adopted)});
  const std::vector<Reading> own = readings(base, base + kHour, adopted);
  ASSERT_EQ(own.size(), 91u);
  EXPECT_EQ(own[0].timeMs, base);
  EXPECT_EQ(own[90].temperature, 250);
  EXPECT_TRUE(readings(base, base + kHour, DeviceKey{}).empty());
  // Its minute rows came along and count the new reading in.
  const HistoryBuckets minutes = buckets(base, base + 2 * kMinute, 2, adopted);
  ASSERT_EQ(minutes.buckets.size(), 2u);
  EXPECT_EQ(minutes.buckets[1].readings, 31);
  EXPECT_EQ(minutes.buckets[1].relay1, RelayState::kOn);
  // The other device kept its own, and a later adoption finds nothing left.
  store->adoptDefaultDevice(other);
  ASSERT_TRUE(store->flush(10s));
  EXPECT_EQ(readings(base, base + kHour, other).size(), 1u);
  EXPECT_EQ(readings(base, base + kHour, adopted).size(), 91u);
  EXPECT_EQ(logLines().size(), 1u);
}

// When the adopted device has readings of its own already (readings written
// for it before the adoption), the two merge: its own reading wins at the
// same time, and the minute and hour rows add up.
TEST_F(PerDeviceTest, AdoptionMergesWithTheDevicesOwnReadings) {
  const DeviceKey device{"COM7", 9};
  startStore();
  add({reading(base, 100, 300, RelayState::kOff, RelayState::kOff, DeviceKey{}),
       reading(base + 1000, 110, 300, RelayState::kOff, RelayState::kOff, DeviceKey{}),
       reading(base + 1000, 500, 500, RelayState::kOn, RelayState::kOn, device),
       reading(base + 2000, 130, 330, RelayState::kOn, RelayState::kOff, device)});
  store->stop();
  SqliteConnection db;
  std::string message;
  ASSERT_EQ(openHistoryFile(file, db, message), HistoryOpen::kReady) << message;
  ASSERT_TRUE(adoptLegacyReadings(db, device)) << db.lastError();
  std::optional<int64_t> none;
  ASSERT_TRUE(findHistoryDevice(db, DeviceKey{}, none));
  EXPECT_FALSE(none);
  db.close();

  const std::vector<Reading> merged = readings(base, base + kMinute, device);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].temperature, 100);
  EXPECT_EQ(merged[1].temperature, 500);
  EXPECT_EQ(merged[2].temperature, 130);
  // The minute row counts all four readings stored, as it did when they came.
  const HistoryBuckets minute = buckets(base, base + kMinute, 1, device);
  ASSERT_EQ(minute.buckets.size(), 1u);
  EXPECT_EQ(minute.buckets[0].readings, 4);
  EXPECT_EQ(minute.buckets[0].temperatureMin, 100);
  EXPECT_EQ(minute.buckets[0].temperatureMax, 500);
  EXPECT_DOUBLE_EQ(minute.buckets[0].temperatureMean, (100 + 110 + 500 + 130) / 4.0);
  EXPECT_EQ(minute.buckets[0].relay1, RelayState::kOn);
  EXPECT_EQ(minute.buckets[0].relay2, RelayState::kOff);
}

#ifndef _WIN32

std::string fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Connections opened while it is registered stop taking pages past this many.
std::atomic<int64_t> pageLimit{0};

int limitPages(sqlite3* db, const char**, const sqlite3_api_routines*) {
  const std::string sql = "PRAGMA max_page_count=" + std::to_string(pageLimit.load());
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

// Inside a write transaction, after a few steps of it: the process dies there.
int killInsideTransaction(void* db) {
  static int steps = 0;
  if (!sqlite3_get_autocommit(static_cast<sqlite3*>(db)) && ++steps > 20) raise(SIGKILL);
  return 0;
}

int killMidway(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_progress_handler(db, 100, killInsideTransaction, db);
  return SQLITE_OK;
}

using Extension = int (*)(sqlite3*, const char**, const sqlite3_api_routines*);

// A read-only file, for root too: the immutable flag refuses root's writes.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const fs::path& file) : file_(file) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (geteuid() == 0) immutable_ = setImmutable(true);
  }
  ~ReadOnlyFile() {
    if (immutable_) setImmutable(false);
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Whether writes to the file are refused now.
  bool holds() const { return geteuid() != 0 || immutable_; }

 private:
  bool setImmutable(bool on) const {
    const int fd = open(file_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }

  fs::path file_;
  bool immutable_ = false;
};

// An upgrade that cannot finish (the disk full, the program killed midway)
// leaves the file exactly as it was, says so, and the history stays off
// without moving anything aside; once the cause is gone, the next start
// upgrades it.
TEST_F(PerDeviceTest, AFailedUpgradeLeavesTheFileAsItWas) {
  writeFirstFormat(file, base, 3000);
  const std::string before = fileBytes(file);

  {
    SCOPED_TRACE("disk full");
    pageLimit = static_cast<int64_t>(before.size() / 4096) + 2;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(static_cast<Extension>(limitPages)));
    startStore();
    add({reading(base + kHour, 200, 500)});
    store->stop();
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(static_cast<Extension>(limitPages)));
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("left as it was"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("full"), std::string::npos) << lines[0];
    EXPECT_TRUE(fileBytes(file) == before) << "the file changed";
    EXPECT_EQ(userVersion(file), kFirstHistorySchemaVersion);
    // The site is told why there is no history, not shown an empty one.
    HistoryBuckets out;
    std::string error;
    EXPECT_FALSE(
        queryHistoryBuckets(file, kDevice, {base, base + kHour}, 10, now.load(), 7, out, error));
    EXPECT_NE(error.find("older format"), std::string::npos) << error;
  }
  {
    SCOPED_TRACE("killed midway");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(static_cast<Extension>(killMidway)));
      SqliteConnection db;
      std::string message;
      openHistoryFile(file, db, message);
      _exit(3);  // not killed: the upgrade was over before the steps counted
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(fs::exists(file.string() + "-wal"));
    EXPECT_TRUE(fileBytes(file) == before) << "the file changed";
  }
  EXPECT_FALSE(asideFileExists());

  // Nothing in the way any more: the next start brings it up to date, whole.
  {
    std::lock_guard lock(logMutex);
    log.clear();
  }
  startStore();
  ASSERT_TRUE(store->flush(10s));
  ASSERT_EQ(logLines().size(), 1u);
  EXPECT_NE(logLines()[0].find("brought up to date"), std::string::npos) << logLines()[0];
  EXPECT_EQ(readings(base, base + kHour, DeviceKey{}).size(), 3000u);
}

// A read-only file is neither upgraded nor moved aside: the history is off.
TEST_F(PerDeviceTest, AReadOnlyFileIsLeftAsItWas) {
  writeFirstFormat(file, base, 100);
  const std::string before = fileBytes(file);
  ReadOnlyFile readOnly(file);
  if (!readOnly.holds()) GTEST_SKIP() << "root cannot make a read-only file here";
  startStore();
  add({reading(base + kHour, 200, 500)});
  store->stop();
  const std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("left as it was"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("readonly"), std::string::npos) << lines[0];
  EXPECT_TRUE(fileBytes(file) == before) << "the file changed";
  EXPECT_FALSE(asideFileExists());
}

#endif  // _WIN32

}  // namespace
}  // namespace zol
