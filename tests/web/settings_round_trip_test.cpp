// Every writable key through the whole path: "/setdata.cgi" queues it, the
// device thread sends it to the simulated device, the next poll reads it
// back, and "/get_init_temp_data.cgi" shows it under the same key.
#include <gtest/gtest.h>

#include <string>

#include "device_on_sim.h"
#include "web/data_endpoints.h"
#include "web/setdata_endpoint.h"

namespace zol::test {
namespace {

using namespace std::chrono_literals;

// The number the settings reply shows under `key` (its first place).
std::optional<int64_t> shownValue(const std::string& reply, const std::string& key) {
  const std::string member = "\"" + key + "\":";
  const size_t at = reply.find(member);
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(reply.substr(at + member.size()));
}

struct Change {
  std::string text;  // what is sent after "key:"
  int64_t shown;     // what the settings reply then shows
};

// A value for row number `index` that no other row gets and no fresh device holds.
Change changeFor(const SettingField& row, size_t index) {
  const auto n = static_cast<int64_t>(index);
  switch (row.conversion) {
    case Conversion::kInteger:
      return {std::to_string(1000 + 37 * n), 1000 + 37 * n};
    case Conversion::kParity:
      // Only 0 and 1 read back as sent; a fresh device is even (2).
      return {"1", 1};
    case Conversion::kWord: {
      // The last choice, by a word none of the others has.
      const WordChoice& last = row.words[row.wordCount() - 1];
      const WordChoice& first = row.words[0];
      return last.written != row.initial[0] ? Change{"any other word", last.field}
                                            : Change{std::string(first.text), first.field};
    }
    default:
      return {std::to_string(20 + n), 20 + n};  // a byte; connect rows stay clear of 1
  }
}

class SettingsRoundTrip : public DeviceOnSimulator {};

TEST_F(SettingsRoundTrip, EveryWritableKeyComesBackFromTheDevice) {
  startPolling();
  const auto rows = settingRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const SettingField& row = rows[i];
    const std::string key(row.key);
    SCOPED_TRACE(key);
    const Change change = changeFor(row, i);
    ASSERT_NE(shownValue(settingsReply(state.record()), key), change.shown)
        << "the device holds the value already";

    const size_t writesBefore = simulator->writeLog().size();
    const Reply reply = setDataEndpoint(key + ":" + change.text, state);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    ASSERT_TRUE(simulator->waitForWrites(writesBefore + 1, 10s));
    ASSERT_TRUE(waitForFreshDecode());
    EXPECT_EQ(shownValue(settingsReply(state.record()), key), change.shown);
  }
  // Nothing failed on the way.
  EXPECT_EQ(state.status().lastError, "");
  EXPECT_EQ(simulator->writeLog().size(), rows.size());
}

}  // namespace
}  // namespace zol::test
