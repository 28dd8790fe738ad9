// A parameter file's differences written through the device thread to the
// simulated device and read back: confirmed, kept, refused, a device that
// falls silent halfway, and the site's one apply at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "cli/device_session.h"
#include "link/crc.h"
#include "params/apply.h"
#include "params/diff.h"
#include "params/parameter_file.h"
#include "params/service.h"
#include "tests/core/core_fixture.h"

namespace zol::testing {
namespace {

using namespace std::chrono_literals;

class ParameterApply : public ::testing::Test {
 protected:
  static constexpr uint8_t kSimId = 23;

  void SetUp() override {
    sim::SimulatorConfig config;
    config.slaveId = kSimId;
    simulator = std::make_unique<sim::Simulator>(config);
    ASSERT_TRUE(simulator->start()) << simulator->lastError();
  }

  // A fresh simulated device at kSimId, and the session on it.
  void restart() {
    session.reset();
    SetUp();
    connect();
  }

  void connect() {
    DeviceSessionOptions options;
    options.ports = {simulator->portPath()};
    options.id = kSimId;
    options.line = {19200, 2, 0, 8};
    options.device.timings = quickTimings();
    // One id is searched: a busy machine may take longer than 5 ms to answer its probe.
    options.device.timings.searchTimeoutMs = 500;
    session = std::make_unique<DeviceSession>(std::move(options));
    std::string error;
    ASSERT_TRUE(session->connect(error)) << error;
  }

  DATA_ZOL device() { return *session->state().decodedRecord(); }

  // A file that differs from the device in every key.
  ParameterFile everyKeyOther() {
    ParameterFile file = parameterFileOf(device(), "2026-03-01T09:30:00Z");
    for (const SettingField& row : kWritableSettings) {
      const size_t i = writableIndex(row);
      if (row.conversion == Conversion::kWord) {
        // Another of its choices.
        for (size_t c = 0; c < row.wordCount(); ++c) {
          if (row.words[c].field != file.settings[i]) {
            file.settings[i] = row.words[c].field;
            break;
          }
        }
      } else if (row.conversion == Conversion::kParity) {
        file.settings[i] = file.settings[i] == 0 ? 1 : 0;
      } else if (row.key == "display_mode") {
        file.settings[i] = 2;
      } else {
        file.settings[i] += 1;
        if (row.conversion == Conversion::kConnect && file.settings[i] == 1) file.settings[i] = 2;
      }
      for (size_t set = 0; set < 3 && row.perSet; ++set) file.displaySets[set][i] += 7 + set;
    }
    for (const SettingField& row : kWritableSettings) {
      if (row.perSet) file.settings[writableIndex(row)] = file.displaySets[2][writableIndex(row)];
    }
    return file;
  }

  static ApplyTimings quick() {
    ApplyTimings t;
    t.writeWait = 20s;
    t.readBackWait = 20s;
    return t;
  }

  // Write frames (function 6, with a good CRC) the simulator heard, answered or not.
  size_t writeFramesSent() const {
    const std::vector<uint8_t> bytes = simulator->receivedBytes();
    size_t count = 0;
    for (size_t k = 0; k + 8 <= bytes.size(); ++k) {
      if (bytes[k] != kSimId || bytes[k + 1] != 6) continue;
      // The CRC over a whole frame, its own CRC included, is 0.
      count += Crc16(&bytes[k], 8) == 0;
    }
    return count;
  }

  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<DeviceSession> session;  // last: its thread stops before the simulator goes
};

TEST_F(ParameterApply, EveryKeyOfAFileConfirmedThoughTheWritesOutnumberTheQueue) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const ParameterFile file = everyKeyOther();
  const std::vector<SettingChange> changes = parameterDifferences(file, device());
  ASSERT_EQ(changes.size(), 28u + 3 * 14 + 1);
  ASSERT_GT(changes.size(), DeviceState::kWriteQueueCapacity);

  std::vector<ApplyProgress> seen;
  const ApplyReport report =
      applySettingChanges(session->state(), changes, LineKeys::all(), quick(),
                          [&](const ApplyProgress& p) { seen.push_back(p); });
  EXPECT_EQ(report.summary(), "71 keys written: 71 confirmed, 0 kept another value, 0 failed");
  EXPECT_TRUE(report.allConfirmed());
  EXPECT_TRUE(parameterDifferences(file, device()).empty());

  // Each set's value in its own register, display_mode last of all.
  const std::vector<sim::ReceivedWrite> writes = simulator->writeLog();
  ASSERT_EQ(writes.size(), changes.size());
  EXPECT_EQ(writes.back().registerAddress, 125);
  EXPECT_EQ(writes.back().value, 2);
  EXPECT_EQ(simulator->holdingRegister(2015 + 1), static_cast<uint16_t>(280 + 8));
  EXPECT_EQ(simulator->holdingRegister(2230), static_cast<uint16_t>(20 + 9));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().done, 0u);
  EXPECT_TRUE(seen.back().readingBack);
  EXPECT_EQ(seen.back().done, changes.size());
}

// A file saved from another device carries its address and line speed: a
// restore leaves them out unless asked for by name, and says so per key.
TEST_F(ParameterApply, TheLineKeysAreWrittenOnlyWhenAskedFor) {
  const struct {
    LineKeys include;
    std::vector<std::string> written;
    std::string summary;
  } cases[] = {
      {LineKeys{},
       {"brlevel"},
       "1 key written: 1 confirmed, 0 kept another value, 0 failed; 2 left out"},
      {[] {
         LineKeys k;
         k.include("addr_rs485");
         return k;
       }(),
       {"brlevel", "addr_rs485"},
       "2 keys written: 2 confirmed, 0 kept another value, 0 failed; 1 left out"},
      {LineKeys::all(),
       {"brlevel", "addr_rs485", "rs485_bdrate"},
       "3 keys written: 3 confirmed, 0 kept another value, 0 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    ASSERT_NO_FATAL_FAILURE(restart());
    ParameterFile file = parameterFileOf(device(), "2026-03-01T09:30:00Z");
    file.settings[writableIndex(*findWritableSetting("addr_rs485"))] = 5;
    file.settings[writableIndex(*findWritableSetting("rs485_bdrate"))] = 5;
    file.settings[writableIndex(*findWritableSetting("brlevel"))] = 1;
    const std::vector<SettingChange> changes = parameterDifferences(file, device());
    ASSERT_EQ(changes.size(), 3u);

    const ApplyReport report = applySettingChanges(session->state(), changes, c.include, quick());
    EXPECT_EQ(report.summary(), c.summary);
    EXPECT_TRUE(report.allConfirmed());
    ASSERT_EQ(report.results.size(), changes.size());
    std::vector<uint16_t> registersWritten;
    for (size_t k = 0; k < changes.size(); ++k) {
      const AppliedChange& r = report.results[k];
      EXPECT_EQ(r.change.row, changes[k].row);
      const bool asked = std::find(c.written.begin(), c.written.end(),
                                   std::string(r.change.row->key)) != c.written.end();
      EXPECT_EQ(r.outcome, asked ? ApplyOutcome::kConfirmed : ApplyOutcome::kLeftOut)
          << r.change.name();
      EXPECT_EQ(r.reason, asked ? "" : "belongs to the device's place on the line");
      if (asked) registersWritten.push_back(static_cast<uint16_t>(r.change.registerNumber));
    }
    // Nothing left out reached the line.
    std::vector<uint16_t> heard;
    for (const sim::ReceivedWrite& w : simulator->writeLog()) heard.push_back(w.registerAddress);
    std::sort(heard.begin(), heard.end());
    std::sort(registersWritten.begin(), registersWritten.end());
    EXPECT_EQ(heard, registersWritten);
    EXPECT_EQ(simulator->answeringId(), c.include.includes("addr_rs485") ? 5 : kSimId);
    EXPECT_EQ(simulator->holdingRegister(1001), c.include.includes("rs485_bdrate") ? 5 : 3);
  }
}

TEST_F(ParameterApply, TellsAKeptValueAndARefusedWriteFromConfirmedOnes) {
  simulator->keepRegister(103);  // relay1On
  ASSERT_NO_FATAL_FAILURE(connect());
  // The USB baud rate is written to 1004 and read back from 1011: only the write is refused.
  simulator->setExceptionRange(1004, 1004, 3);
  ParameterFile file = parameterFileOf(device(), "2026-03-01T09:30:00Z");
  file.settings[writableIndex(*findWritableSetting("relay1On"))] = 250;
  file.settings[writableIndex(*findWritableSetting("usb_bdrate"))] = 4;
  file.settings[writableIndex(*findWritableSetting("relay2Off"))] = -40;

  const ApplyReport report = applySettingChanges(
      session->state(), parameterDifferences(file, device()), LineKeys::all(), quick());
  ASSERT_EQ(report.results.size(), 3u);
  EXPECT_EQ(report.results[0].change.name(), "relay1On");
  EXPECT_EQ(report.results[0].outcome, ApplyOutcome::kKept);
  EXPECT_EQ(report.results[0].shown, 240);
  EXPECT_EQ(report.results[1].change.name(), "relay2Off");
  EXPECT_EQ(report.results[1].outcome, ApplyOutcome::kConfirmed);
  EXPECT_EQ(report.results[1].shown, -40);
  EXPECT_EQ(report.results[2].change.name(), "usb_bdrate");
  EXPECT_EQ(report.results[2].outcome, ApplyOutcome::kFailed);
  EXPECT_EQ(report.results[2].reason, "the device did not answer the write or refused it");
  EXPECT_EQ(report.summary(), "3 keys written: 1 confirmed, 1 kept another value, 1 failed");
}

TEST_F(ParameterApply, ADeviceThatFallsSilentHalfwayGetsNoMoreWrites) {
  ASSERT_NO_FATAL_FAILURE(connect());
  std::atomic<int> accepted{0};
  simulator->setWriteListener([&](const sim::ReceivedWrite&) {
    if (++accepted == 4) simulator->setSilent(true);
  });
  const std::vector<SettingChange> changes = parameterDifferences(everyKeyOther(), device());
  const ApplyReport report =
      applySettingChanges(session->state(), changes, LineKeys::all(), quick());
  simulator->setWriteListener({});

  EXPECT_EQ(report.confirmed + report.kept, 0u);
  EXPECT_EQ(report.failed, changes.size());
  // The silence begins after the fourth write's echo. Three writes go
  // unanswered (a fourth when the thread took it before the apply gave up),
  // the rest are never sent, and nothing could be read back.
  size_t unanswered = 0;
  for (size_t k = 0; k < changes.size(); ++k) {
    const std::string& reason = report.results[k].reason;
    if (k < 4) {
      EXPECT_EQ(reason, "written, but the device could not be read back") << k;
    } else if (k < 4 + 3 || (k == 7 && unanswered == 3 &&
                             reason == "the device did not answer the write or refused it")) {
      EXPECT_EQ(reason, "the device did not answer the write or refused it") << k;
      ++unanswered;
    } else {
      EXPECT_EQ(reason, "not sent: the device stopped answering") << k;
    }
  }
  EXPECT_EQ(writeFramesSent(), 4 + unanswered);
}

TEST_F(ParameterApply, TheSiteRunsOneApplyAtATime) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ParameterService service(session->state(), quick());
  const std::string text = parameterFileText(everyKeyOther());
  // Silent, the device holds the first apply on its first writes for a while.
  simulator->setSilent(true);
  std::string message;
  bool busy = false;
  ASSERT_TRUE(service.startApply(text, LineKeys::all(), message, busy)) << message;
  EXPECT_TRUE(service.applyState().running);
  EXPECT_FALSE(service.startApply(text, LineKeys::all(), message, busy));
  EXPECT_TRUE(busy);
  EXPECT_EQ(message, "Settings from a file are being written already; wait until that ends");
  ASSERT_TRUE(eventually([&] { return !service.applyState().running; }, 30s));
  simulator->setSilent(false);

  const TransferState done = service.applyState();
  EXPECT_TRUE(done.finished);
  EXPECT_EQ(done.results.size(), done.total);
  EXPECT_EQ(done.summary, "71 keys written: 0 confirmed, 0 kept another value, 71 failed");
  // A refused file starts nothing, and says why.
  EXPECT_FALSE(service.startApply("{\"format\": \"zol-settings\", \"version\": 3}", LineKeys{},
                                  message, busy));
  EXPECT_FALSE(busy);
  EXPECT_EQ(message,
            "The file was refused, nothing was written:\n"
            "version: 3 is not a version this program reads (it reads 1)");
}

}  // namespace
}  // namespace zol::testing
