// What the program tells about the device must be true at every moment: the
// link state, the fate of each settings change, the address it talks to, and
// the search it runs. All against the simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>

#include "device_thread_fixture.h"
#include "link/crc.h"
#include "tests/device/setting_writes.h"

namespace zol {
namespace {

using namespace std::chrono_literals;
using test::DeviceThreadTest;
using test::fastTimings;
using test::kSimId;

class LinkTruthTest : public DeviceThreadTest {
 protected:
  void startPolling() {
    startSimulator();
    startThread({simulator->portPath()});
    reachPolling();
    ASSERT_TRUE(events.waitUntil([&] {
      const DeviceStatus s = state.status();
      return s.link == LinkState::kLive && s.settingsKnown && s.msSinceFresh.has_value();
    }));
  }

  std::optional<WriteEntry> entry(uint64_t id) const { return state.writeEntry(id); }

  bool waitForFate(uint64_t id, WriteFate fate) {
    return events.waitUntil([&] {
      const auto e = entry(id);
      return e && e->fate == fate;
    });
  }
};

TEST_F(LinkTruthTest, ASilentDeviceIsNotAnsweringFromItsFirstFailedReadUntilItAnswersAgain) {
  startPolling();
  simulator->setInputRegister(0, 231);
  ASSERT_TRUE(events.waitUntil([&] {
    const auto readings = state.status().readings;
    return readings && readings->temperature == 231;
  }));
  EXPECT_TRUE(state.status().failedBlocks.empty());
  simulator->setSilent(true);
  // A turn of sixteen failed reads lasts seconds; the state turns within it.
  ASSERT_TRUE(events.waitUntil([&] { return state.status().link == LinkState::kNotAnswering; }));
  DeviceStatus during = state.status();
  EXPECT_TRUE(during.failedBlocks.empty()) << "turned only at the end of the turn";
  ASSERT_TRUE(during.linkSinceMs.has_value());
  // Nothing may be queued for a device that does not answer.
  EXPECT_EQ(state.submitWrite(changeOf("brlevel", 4), WriteSource::kSite).result,
            SubmitResult::kNotLive);
  EXPECT_EQ(state.queuedWrites(), 0u);

  // A whole silent turn: every block failed, and the readings grow old.
  ASSERT_TRUE(events.waitUntil(
      [&] { return state.status().failedBlocks.size() == kRegisterBlocks.size(); }, 30s));
  during = state.status();
  EXPECT_EQ(during.link, LinkState::kNotAnswering);
  EXPECT_GT(*during.msSinceFresh, 1000);
  EXPECT_TRUE(during.settingsKnown);  // the last ones read, shown as such
  // The record may show the error readings; the status keeps those last read.
  ASSERT_TRUE(during.readings);
  EXPECT_EQ(during.readings->temperature, 231);
  EXPECT_LT(during.readings->atMs, *during.linkSinceMs + 1);
  EXPECT_FALSE(events.logHas("The device answers again"));

  simulator->setSilent(false);
  ASSERT_TRUE(events.waitForLog("The device answers again", 30s));
  ASSERT_TRUE(events.waitUntil([&] { return state.status().failedBlocks.empty(); }, 30s));
  const DeviceStatus after = state.status();
  EXPECT_EQ(after.link, LinkState::kLive);
  EXPECT_GT(*after.linkSinceMs, *during.linkSinceMs);
  EXPECT_LT(*after.msSinceFresh, 1000);
}

TEST_F(LinkTruthTest, AnUnpluggedPortIsLostUntilTheDeviceAnswersOnItAgain) {
  startPolling();
  simulator->unplug();
  ASSERT_TRUE(events.waitUntil([&] { return state.status().link == LinkState::kPortLost; }));
  EXPECT_EQ(state.submitWrite(changeOf("brlevel", 4), WriteSource::kSite).result,
            SubmitResult::kNotLive);
  ASSERT_TRUE(simulator->replug());
  ASSERT_TRUE(events.waitForLog("The device answers again", 30s));
  EXPECT_EQ(state.status().link, LinkState::kLive);
}

TEST_F(LinkTruthTest, EachChangeIsWrittenAndThenConfirmedKeptOrFailed) {
  startPolling();
  simulator->keepRegister(3000);             // brmode
  simulator->setExceptionRange(2200, 2200);  // offsetHu of set 0

  const SubmittedWrite confirmed = state.submitWrite(changeOf("brlevel", 4), WriteSource::kSite);
  const SubmittedWrite kept = state.submitWrite(changeOf("brmode", "Direct"), WriteSource::kSite);
  const SubmittedWrite failed = state.submitWrite(changeOf("offsetHu", -5), WriteSource::kSite);
  for (const SubmittedWrite& s : {confirmed, kept, failed}) {
    ASSERT_EQ(s.result, SubmitResult::kQueued);
  }
  EXPECT_LT(confirmed.id, kept.id);
  ASSERT_TRUE(waitForFate(failed.id, WriteFate::kFailed));
  // Settled by the polls that read their registers, though one block fails in each.
  ASSERT_TRUE(waitForFate(confirmed.id, WriteFate::kConfirmed));
  ASSERT_TRUE(waitForFate(kept.id, WriteFate::kKept));
  EXPECT_EQ(entry(kept.id)->deviceValue, 1);
  // Written between polls or at the end of one, as it came.
  EXPECT_TRUE(entry(failed.id)->message == "Error write register !!!" ||
              entry(failed.id)->message == "Error write 2200 register !!!")
      << entry(failed.id)->message;
  EXPECT_EQ(entry(failed.id)->set, 0);  // the set in use
  EXPECT_EQ(entry(confirmed.id)->set, kNoDisplaySet);
  EXPECT_EQ(simulator->holdingRegister(3001), 4);
  EXPECT_EQ(state.status().link, LinkState::kLive);  // a refusal is an answer
}

TEST_F(LinkTruthTest, ADisplaySetIsChangedWithoutSwitchingTheDisplay) {
  startPolling();
  // Set 0 in use; the change goes to set 2's register only.
  const SubmittedWrite s = state.submitWrite(changeOf("uplimit", 345, 2), WriteSource::kSite);
  ASSERT_EQ(s.result, SubmitResult::kQueued);
  EXPECT_EQ(state.record().displaySet2.uplimit, 345);
  EXPECT_NE(state.record().uplimit, 345);
  ASSERT_TRUE(waitForFate(s.id, WriteFate::kConfirmed));
  EXPECT_EQ(simulator->holdingRegister(2031), 345);
  for (const sim::ReceivedWrite& w : simulator->writeLog()) {
    EXPECT_EQ(w.registerAddress, 2031) << "only set 2's upper limit was to be written";
  }
  EXPECT_EQ(state.record().display_mode, 0);
}

// The requests of the poll after the echoed write of `newId` to the address
// register, by the id they asked (all are 8-byte frames from there on).
std::vector<uint8_t> idsAskedAfterAddressWrite(const std::vector<uint8_t>& received, uint8_t oldId,
                                               uint8_t newId, size_t from = 0) {
  const std::vector<uint8_t> write = [&] {
    std::vector<uint8_t> frame{oldId, 6, 0x03, 0xE8, 0, newId};
    const uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    return frame;
  }();
  const auto at = std::search(received.begin(), received.end(), write.begin(), write.end());
  std::vector<uint8_t> ids;
  if (at == received.end()) return ids;
  for (size_t k = static_cast<size_t>(at - received.begin()) + 8; k + 8 <= received.size();
       k += 8) {
    if (k >= from) ids.push_back(received[k]);
  }
  return ids;
}

// A device that takes its new address at once costs one time-out, once; one
// that takes it at its next power-up is asked at the old address while it
// answers there, and followed when it comes back at the new one.
class AddressMoveTest : public LinkTruthTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AddressMoveTest, TheDeviceIsFollowedWhenItMoves) {
  const bool atPowerUp = GetParam();
  sim::SimulatorConfig config;
  config.addressAtPowerUp = atPowerUp;
  startSimulator(config);
  startThread({simulator->portPath()});
  reachPolling();

  const SubmittedWrite s = state.submitWrite(changeOf("addr_rs485", 9), WriteSource::kSite);
  ASSERT_EQ(s.result, SubmitResult::kQueued);
  // Confirmed by a poll that read 9 back from register 1000, at either address.
  ASSERT_TRUE(waitForFate(s.id, WriteFate::kConfirmed));
  size_t cycledAt = 0;
  if (atPowerUp) {
    const uint64_t decodes = state.lastDecode().count;
    ASSERT_TRUE(events.waitUntil([&] { return state.lastDecode().count >= decodes + 2; }));
    EXPECT_EQ(state.status().slaveId, kSimId);
    const std::vector<uint8_t> asked =
        idsAskedAfterAddressWrite(simulator->receivedBytes(), kSimId, 9);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 9), 0) << "it still answers at the old one";
    EXPECT_FALSE(events.logHas("Device address changed to 9"));
    cycledAt = simulator->receivedBytes().size();
    simulator->powerCycle();
  }
  ASSERT_TRUE(events.waitForLog("Device address changed to 9"));
  EXPECT_EQ(state.status().slaveId, 9);
  const uint64_t decodes = state.lastDecode().count;
  ASSERT_TRUE(events.waitUntil([&] { return state.lastDecode().count > decodes; }));
  EXPECT_EQ(state.status().link, LinkState::kLive);
  EXPECT_FALSE(events.logHas("The device answers again"));
  const std::vector<uint8_t> asked =
      idsAskedAfterAddressWrite(simulator->receivedBytes(), kSimId, 9, cycledAt);
  // One request went unanswered at the old address (and one more may have
  // been answered there just before the power-up).
  const auto atOld = std::count(asked.begin(), asked.end(), kSimId);
  EXPECT_GE(atOld, 1);
  EXPECT_LE(atOld, atPowerUp ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(AtOnceOrAtPowerUp, AddressMoveTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("AtPowerUp") : std::string("AtOnce");
                         });

TEST_F(DeviceThreadTest, ATypedIdIsAskedFirstAndTheOthersAfterIt) {
  startSimulator();
  startThread({simulator->portPath()});
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  SearchRequest request = search();
  request.preferredId = 5;  // a wrong guess: the device is at 17
  state.requestSearch(request);
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
  const std::vector<uint8_t> received = simulator->receivedBytes();
  ASSERT_GE(received.size(), 17u * 8);
  std::vector<uint8_t> asked;
  for (size_t at = 0; at < 17 * 8; at += 8) asked.push_back(received[at]);
  const std::vector<uint8_t> expected{5,  1,  2,  3,  4,  6,  7,  8,     9,
                                      10, 11, 12, 13, 14, 15, 16, kSimId};
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(state.status().probingId, 0);
}

TEST_F(DeviceThreadTest, ASearchCanBeCancelled) {
  startSimulator();
  simulator->setSilent(true);
  // The fixture's search time-out: the new search at the end must find the device.
  startThread({simulator->portPath()});
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  EXPECT_FALSE(state.requestSearchCancel());
  state.requestSearch(search());
  ASSERT_TRUE(events.waitUntil([&] { return state.status().probingId >= 3; }));
  ASSERT_TRUE(state.requestSearchCancel());
  ASSERT_TRUE(events.waitForLog("Search cancelled"));
  ASSERT_TRUE(waitForState(DeviceThreadState::kEnded));
  EXPECT_EQ(state.status().probingId, 0);
  EXPECT_LT(simulator->receivedBytes().size(), 247u * 8);
  EXPECT_FALSE(port->isOpen);
  // A new search is not cancelled by the old request.
  simulator->setSilent(false);
  state.requestSearch(search());
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
}

// A cancel followed at once by a new search (the console's Cancel, then
// Search) ends the old search at its next id; the new one runs and finds the
// device.
TEST_F(DeviceThreadTest, ACancelEndsItsOwnSearchEvenWhenANewOneFollowsAtOnce) {
  startSimulator();
  startThread({simulator->portPath()});
  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForSearch));
  // The old search asks only ids the device does not have: left alone, it
  // would ask all 230 before the new one could start.
  SearchRequest old = search();
  old.firstId = kSimId + 1;
  old.preferredId = 0;
  state.requestSearch(old);
  ASSERT_TRUE(events.waitUntil([&] { return state.status().probingId >= kSimId + 3; }));
  ASSERT_TRUE(state.requestSearchCancel());
  SearchRequest next = search();
  next.preferredId = kSimId;
  state.requestSearch(next);

  ASSERT_TRUE(waitForState(DeviceThreadState::kWaitingForStart));
  EXPECT_EQ(state.status().slaveId, kSimId);
  EXPECT_TRUE(events.logHas("Search cancelled"));
  const std::vector<uint8_t> received = simulator->receivedBytes();
  size_t oldProbes = 0;
  for (size_t at = 0; at + 8 <= received.size() && received[at] != kSimId; at += 8) ++oldProbes;
  EXPECT_LT(oldProbes, size_t{kLastSlaveId - kSimId});
}

}  // namespace
}  // namespace zol
