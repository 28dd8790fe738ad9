// The bus scan against a simulated line of several devices: what it finds,
// what it takes for two devices at one address, and how it ends.
#include "device/bus_scan.h"

#include <gtest/gtest.h>

#include <atomic>

#include "link/rtu_link.h"
#include "tools/simulator.h"

namespace zol {
namespace {

using std::chrono::milliseconds;

// Long enough for the unpaced simulator on a loaded machine.
constexpr milliseconds kTimeout{40};

// Builds a simulated line of the given devices and opens an RtuLink on the simulator's port; its
// last argument, 1000, is what ReadTimeoutMs reports after a scan. Failures here are EXPECTs, so a
// test goes on to fail at its own checks.
struct Line {
  explicit Line(std::vector<sim::SimulatedDevice> devices,
                sim::SharedReplies how = sim::SharedReplies::kOneAfterOther) {
    sim::SimulatorConfig config;
    config.devices = std::move(devices);
    // Chooses what the simulator does when two devices hold one id: answer one after the other or
    // collide.
    config.sharedReplies = how;
    simulator = std::make_unique<sim::Simulator>(config);
    EXPECT_TRUE(simulator->start()) << simulator->lastError();
    EXPECT_EQ(link.OpenPort(simulator->portPath(), 19200, 2, 0, 8, 1000), kLinkOk);
  }
  std::unique_ptr<sim::Simulator> simulator;
  RtuLink link;
};

// The version text is the firmware line, a CRLF, then the model line, as the first test's expected
// models and firmwares show.
sim::SimulatedDevice at(uint8_t id, std::string version = "ZOL-TH v2.14\r\nZOL-2R display") {
  return {id, std::move(version)};
}

std::vector<uint8_t> idsOf(const BusScanResult& result) {
  std::vector<uint8_t> ids;
  for (const FoundDevice& device : result.devices) ids.push_back(device.id);
  return ids;
}

TEST(BusScan, FindsEveryDeviceWithItsModelAndFirmware) {
  Line line({at(3, "FW 1.0\r\nZOL-A"), at(17, "FW 2.0\r\nZOL-B"), at(30, "FW 3.0\r\nZOL-C")});
  std::vector<std::pair<int, int>> progress;
  std::vector<uint8_t> reported;
  BusScanEvents events;
  events.progress = [&](int asked, int total) {
    progress.emplace_back(asked, total);
    return true;
  };
  events.found = [&](const FoundDevice& device) { reported.push_back(device.id); };

  // Ids 1 to 32 are asked with the 40 ms time-out; progress always returns true, so the scan runs
  // to the end.
  const BusScanResult result =
      scanBus(line.link, {.firstId = 1, .lastId = 32, .timeout = kTimeout}, events);
  ASSERT_EQ(result.error, "");
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.asked, 32);
  EXPECT_EQ(result.total, 32);
  ASSERT_EQ(idsOf(result), (std::vector<uint8_t>{3, 17, 30}));
  const char* models[] = {"ZOL-A", "ZOL-B", "ZOL-C"};
  const char* firmwares[] = {"FW 1.0", "FW 2.0", "FW 3.0"};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(result.devices[k].versionAsked);
    EXPECT_EQ(result.devices[k].model, models[k]);
    EXPECT_EQ(result.devices[k].firmware, firmwares[k]);
  }
  EXPECT_EQ(reported, (std::vector<uint8_t>{3, 17, 30}));
  EXPECT_TRUE(result.sharedIds.empty());
  // Progress comes once per id with the count asked so far and the range size, from (1, 32) up to
  // (32, 32).
  ASSERT_EQ(progress.size(), 32u);
  for (size_t k = 0; k < progress.size(); ++k) {
    EXPECT_EQ(progress[k], std::make_pair(static_cast<int>(k) + 1, 32));
  }
  // Each id asked once, and the link given back as it was.
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(line.simulator->device(k).requestCount(), 2u);
  // The scan does not leave its own time-out on the link: the 1000 set at opening is back, and an
  // ordinary read at id 17 still succeeds.
  EXPECT_EQ(line.link.ReadTimeoutMs(), 1000);
  uint8_t data[2] = {};
  EXPECT_TRUE(line.link.ReadRegisters(data, 17, 3, 1000, 1).ok());
}

TEST(BusScan, TwoDevicesAtOneAddressAreReportedNotDecoded) {
  for (sim::SharedReplies how :
       {sim::SharedReplies::kOneAfterOther, sim::SharedReplies::kCollide}) {
    SCOPED_TRACE(static_cast<int>(how));
    Line line({at(2), at(5), at(5)}, how);
    // Different values, so that colliding replies garble.
    line.simulator->device(1).setHoldingRegister(1000, 0x0F05);
    std::vector<std::string> texts;
    BusScanEvents events;
    events.shared = [&](uint8_t, const std::string& text) { texts.push_back(text); };

    const BusScanResult result =
        scanBus(line.link, {.firstId = 1, .lastId = 8, .timeout = kTimeout}, events);
    // In both reply modes id 5 goes only into sharedIds and the shared event, never into devices.
    EXPECT_EQ(idsOf(result), std::vector<uint8_t>{2});
    EXPECT_EQ(result.sharedIds, std::vector<uint8_t>{5});
    EXPECT_EQ(texts, std::vector<std::string>{"id 5: two devices may share this address"});
    // Not asked for a version either.
    EXPECT_EQ(line.simulator->device(1).requestCount(), 1u);
  }
}

TEST(BusScan, GarbledReplyMeansASharedAddress) {
  Line line({at(4), at(6)});
  // Only the device at 6 garbles its reply; that alone marks 6 as shared, with no second device
  // there.
  line.simulator->device(1).setGarbled(true);
  const BusScanResult result = scanBus(line.link, {.firstId = 1, .lastId = 8, .timeout = kTimeout});
  EXPECT_EQ(idsOf(result), std::vector<uint8_t>{4});
  EXPECT_EQ(result.sharedIds, std::vector<uint8_t>{6});
}

// 3 and 131 hear the same version request: neither is asked it, and that is
// no shared address. 10 has no such partner on the line.
TEST(BusScan, IdsOneHundredTwentyEightApartKeepTheirModelUnknown) {
  Line line({at(3), at(10, "FW\r\nZOL-X"), at(131)});
  const BusScanResult result =
      scanBus(line.link, {.firstId = 3, .lastId = 131, .timeout = kTimeout});
  ASSERT_EQ(idsOf(result), (std::vector<uint8_t>{3, 10, 131}));
  EXPECT_TRUE(result.sharedIds.empty());
  EXPECT_FALSE(result.devices[0].versionAsked);
  EXPECT_EQ(result.devices[0].model, "");
  EXPECT_TRUE(result.devices[1].versionAsked);
  EXPECT_EQ(result.devices[1].model, "ZOL-X");
  EXPECT_FALSE(result.devices[2].versionAsked);
  // One request each, the probe that found them, and no version request.
  EXPECT_EQ(line.simulator->device(0).requestCount(), 1u);
  EXPECT_EQ(line.simulator->device(2).requestCount(), 1u);
}

TEST(BusScan, CancelEndsTheScanWithWhatItFoundSoFar) {
  struct Case {
    const char* how;
    bool byFlag;
  };
  for (const Case& c : {Case{"flag", true}, Case{"progress callback", false}}) {
    SCOPED_TRACE(c.how);
    Line line({at(2), at(5), at(9)});
    std::atomic<bool> cancel{false};
    BusScanEvents events;
    events.progress = [&](int asked, int) {
      // The stop comes once 6 ids have been asked: the flag case raises cancel and still returns
      // true, the callback case leaves the flag down and returns false.
      if (asked < 6) return true;
      cancel = c.byFlag;
      return c.byFlag;
    };
    const BusScanResult result =
        scanBus(line.link, {.firstId = 1, .lastId = 20, .timeout = kTimeout}, events, &cancel);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.asked, 6);
    // Ids 2 and 5 lie within the first six and are kept; the device at 9 got no request at all.
    EXPECT_EQ(idsOf(result), (std::vector<uint8_t>{2, 5}));
    EXPECT_EQ(line.simulator->device(2).requestCount(), 0u);
  }
}

TEST(BusScan, SilentRangeFindsNothingAndAsksEachIdOnce) {
  Line line({at(1), at(110), at(115)});
  // device(1) is the one at 110; silent, it is asked once with no retry, while the device at 1
  // lies outside 100 to 120.
  line.simulator->device(1).setSilent(true);
  const BusScanResult result =
      scanBus(line.link, {.firstId = 100, .lastId = 120, .timeout = kTimeout});
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.asked, 21);
  EXPECT_EQ(idsOf(result), std::vector<uint8_t>{115});
  EXPECT_EQ(line.simulator->device(1).requestCount(), 1u);
  EXPECT_EQ(line.simulator->device(0).requestCount(), 0u);
}

TEST(BusScan, RefusesBadOptionsWithoutSendingAByte) {
  struct Case {
    BusScanOptions options;
    const char* error;
  };
  // Each case breaks one rule: 19 ms is below the shortest time-out, 0 and 248 lie outside 1 to
  // 247, and 9 puts the first above the last 8.
  const Case cases[] = {
      {{.firstId = 1, .lastId = 247, .timeout = milliseconds(19)},
       "the time-out must be at least 20 ms"},
      {{.firstId = 0, .lastId = 10, .timeout = kTimeout},
       "ids must lie within 1 to 247, the first not above the last"},
      {{.firstId = 1, .lastId = 248, .timeout = kTimeout},
       "ids must lie within 1 to 247, the first not above the last"},
      {{.firstId = 9, .lastId = 8, .timeout = kTimeout},
       "ids must lie within 1 to 247, the first not above the last"},
  };
  Line line({at(1)});
  for (const Case& c : cases) {
    const BusScanResult result = scanBus(line.link, c.options);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.asked, 0);
  }
  // Over all four refusals the simulator heard not a single byte.
  EXPECT_TRUE(line.simulator->receivedBytes().empty());
  // The shortest time-out allowed is taken.
  EXPECT_EQ(scanBus(line.link, {.firstId = 1, .lastId = 1, .timeout = kMinScanTimeout}).error, "");
}

}  // namespace
}  // namespace zol
