// "/setdata.cgi" while a decode changes display_mode: each write goes to the
// register of the display set of the very record state it changes.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "web/setdata_endpoint.h"

namespace zol {
namespace {

TEST(SetDataRace, DisplaySetFlipsNeverSendAWriteToTheWrongSet) {
  DeviceState state;
  state.noteRead(true);  // the device answers
  struct Flip {
    int32_t offsetSeen;  // the last written value when the flip came
    uint8_t mode;
  };
  std::vector<Flip> flips;  // only the flipping thread touches it until joined
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    uint8_t mode = 0;
    while (!done) {
      mode = static_cast<uint8_t>((mode + 1) % 3);
      state.updateRecord([&](DATA_ZOL& d) {
        d.display_mode = mode;
        flips.push_back({d.offset, mode});
      });
    }
  });

  // Writes go on until they have landed in all three sets, so the flips
  // surely came between them, however the threads are scheduled.
  constexpr int32_t kAtLeast = 3000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<WriteRequest> writes;
  std::set<int32_t> used;
  for (int32_t value = 1; value <= kAtLeast || used.size() < 3; ++value) {
    const Reply reply = setDataEndpoint("offset:" + std::to_string(value), state);
    if (reply.status != 200) {
      ADD_FAILURE() << reply.body;
      break;
    }
    while (auto write = state.TakeWriteRequest()) {
      writes.push_back(*write);
      used.insert(write->registerNumber);
    }
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  done = true;
  decoder.join();

  // Write v was made after every flip that saw an offset below v and before the rest.
  const std::array<int32_t, 3> offsetRegisters{2000, 2015, 2030};
  size_t next = 0;
  uint8_t mode = 0;
  for (const WriteRequest& write : writes) {
    while (next < flips.size() && flips[next].offsetSeen < write.value) mode = flips[next++].mode;
    ASSERT_EQ(write.registerNumber, offsetRegisters[mode]) << "write of " << write.value;
  }
  EXPECT_GE(writes.size(), static_cast<size_t>(kAtLeast));
  EXPECT_EQ(used.size(), 3u) << "the display set never changed between the writes";
}

}  // namespace
}  // namespace zol
