// The real zol-server keeps the history in a file: a kill -9 loses nothing
// that was committed, the program starts again on the same file, and a file
// of the first format reads on under the device the program finds.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "history/history_file.h"
#include "tests/device/fake_sysfs.h"
#include "tests/history/first_format_file.h"
#include "tests/server/child_process.h"
#include "tools/simulator.h"

namespace zol::testing {
namespace {

using namespace std::chrono_literals;

// The readings another connection sees: the committed ones.
int64_t committedReadings(const std::filesystem::path& file) {
  SqliteConnection db;
  if (openHistoryReader(file, db) != SQLITE_OK) return -1;
  SqliteStatement count(db, "SELECT count(*) FROM raw");
  if (!count.ok() || count.step() != SQLITE_ROW) return -1;
  return count.integer(0);
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

class HistoryFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimulatorConfig config;
    config.slaveId = 6;
    simulator = std::make_unique<sim::Simulator>(config);
    ASSERT_TRUE(simulator->start()) << simulator->lastError();
    simulator->setInputRegister(0, 222);
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto* child : {&first, &second}) {
      for (const std::string& line : child->lines()) std::cerr << "server: " << line << "\n";
    }
  }

  std::vector<std::string> arguments(uint16_t port, std::vector<std::string> more = {}) {
    std::vector<std::string> all = {"--port",       simulator->portPath(),
                                    "--id",         "6",
                                    "--http-port",  std::to_string(port),
                                    "--https-port", "0",
                                    "--settings",   (dir.path() / "zol.INI").string()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  TempDir dir;
  std::unique_ptr<sim::Simulator> simulator;
  ChildProcess first, second;
};

TEST_F(HistoryFlow, AKillKeepsWhatWasCommittedAndTheProgramStartsAgain) {
  const std::filesystem::path file = dir.path() / "zol.INI.history.sqlite";
  const uint16_t port = freeLoopbackPort();
  ASSERT_TRUE(first.start(ZOL_SERVER_PATH, arguments(port)));
  ASSERT_TRUE(first.waitForLineContaining("1 device(s) found", 20s));
  ASSERT_TRUE(waitFor([&] { return committedReadings(file) >= 3; }, 20s));
  const int64_t committed = committedReadings(file);
  first.signal(SIGKILL);
  EXPECT_EQ(first.waitForExit(10s), -1);  // ended by the signal
  EXPECT_GE(committedReadings(file), committed);

  simulator->setInputRegister(0, 233);
  const uint16_t port2 = freeLoopbackPort();
  ASSERT_TRUE(second.start(ZOL_SERVER_PATH, arguments(port2)));
  ASSERT_TRUE(second.waitForLineContaining("1 device(s) found", 20s));
  // New readings join the old ones in the same file, which was not set aside.
  ASSERT_TRUE(waitFor([&] { return committedReadings(file) > committed + 2; }, 20s));
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const HttpAnswer answer = httpGet(port2, "/history.cgi?from=" + std::to_string(now - 600000) +
                                               "&to=" + std::to_string(now) + "&points=1");
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("\"tMin\":222,\"tMax\":233"), std::string::npos) << answer.body;
  for (const std::string& line : second.lines()) {
    EXPECT_EQ(line.find("moved aside"), std::string::npos) << line;
  }
  second.signal(SIGTERM);
  EXPECT_EQ(second.waitForExit(15s), 0);
}

TEST_F(HistoryFlow, TheFileCanBeNamedOrLeftOut) {
  const std::filesystem::path named = dir.path() / "elsewhere.sqlite";
  const uint16_t port = freeLoopbackPort();
  ASSERT_TRUE(first.start(ZOL_SERVER_PATH, arguments(port, {"--history", named.string()})));
  ASSERT_TRUE(waitFor([&] { return committedReadings(named) >= 1; }, 20s));
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitForExit(15s), 0);

  const uint16_t port2 = freeLoopbackPort();
  ASSERT_TRUE(second.start(ZOL_SERVER_PATH, arguments(port2, {"--no-history"})));
  ASSERT_TRUE(second.waitForLineContaining("1 device(s) found", 20s));
  // Polling, but nothing is kept and the document is not there.
  ASSERT_TRUE(waitFor(
      [&] {
        return httpGet(port2, "/status.cgi").body.find("\"state\":\"polling\"") !=
               std::string::npos;
      },
      20s));
  EXPECT_EQ(httpGet(port2, "/history.cgi?from=0&to=1&points=1").status, 404);
  EXPECT_EQ(httpGet(port2, "/traffic.cgi").status, 200);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "zol.INI.history.sqlite"));
  second.signal(SIGTERM);
  EXPECT_EQ(second.waitForExit(15s), 0);
}

// The readings kept before the history knew devices become those of the
// device the program finds: the site's history shows them as they were.
TEST_F(HistoryFlow, AFirstFormatFileIsTakenOverByTheDeviceFound) {
  const std::filesystem::path file = dir.path() / "zol.INI.history.sqlite";
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const int64_t oldFrom = (now - 2 * 3600000) / 60000 * 60000;
  test::writeFirstFormat(file, oldFrom, 120);
  const uint16_t port = freeLoopbackPort();
  ASSERT_TRUE(first.start(ZOL_SERVER_PATH, arguments(port)));
  // The history's upgrade and the search run side by side: either line may come first.
  ASSERT_TRUE(first.waitForAllOf({"brought up to date", "1 device(s) found"}, 20s));
  ASSERT_TRUE(waitFor([&] { return committedReadings(file) > 120; }, 20s));

  const HttpAnswer old = httpGet(port, "/history.cgi?from=" + std::to_string(oldFrom) +
                                           "&to=" + std::to_string(oldFrom + 120000) + "&points=1");
  EXPECT_EQ(old.status, 200);
  EXPECT_NE(old.body.find("\"n\":120,\"tMin\":200,\"tMax\":209"), std::string::npos) << old.body;
  const HttpAnswer fresh = httpGet(port, "/history.cgi?from=" + std::to_string(now - 60000) +
                                             "&to=" + std::to_string(now + 600000) + "&points=1");
  EXPECT_NE(fresh.body.find("\"tMin\":222,\"tMax\":222"), std::string::npos) << fresh.body;
  // One device in the file: the row of no known device became the found one's.
  SqliteConnection db;
  ASSERT_EQ(openHistoryReader(file, db), SQLITE_OK);
  SqliteStatement devices(db, "SELECT n, line, id FROM device");
  ASSERT_EQ(devices.step(), SQLITE_ROW);
  EXPECT_EQ(devices.integer(0), 1);
  EXPECT_EQ(devices.text(1), simulator->portPath());
  EXPECT_EQ(devices.integer(2), 6);
  EXPECT_EQ(devices.step(), SQLITE_DONE);
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitForExit(15s), 0);
}

}  // namespace
}  // namespace zol::testing
