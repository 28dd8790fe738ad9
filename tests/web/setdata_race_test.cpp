// "/setdata.cgi" while a decode changes display_mode: each write goes to the
// register of the display set of the very record state it changes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "web/setdata_endpoint.h"

namespace zol {
namespace {

TEST(SetDataRace, DisplaySetFlipsNeverSendAWriteToTheWrongSet) {
  DeviceState state;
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

  constexpr int32_t kWrites = 3000;
  std::vector<WriteRequest> writes;
  for (int32_t value = 1; value <= kWrites; ++value) {
    const Reply reply = setDataEndpoint("offset:" + std::to_string(value), state);
    if (reply.status != 200) {
      ADD_FAILURE() << reply.body;
      break;
    }
    while (auto write = state.TakeWriteRequest()) writes.push_back(*write);
  }
  done = true;
  decoder.join();

  // Write v was made after every flip that saw an offset below v and before the rest.
  const std::array<int32_t, 3> offsetRegisters{2000, 2015, 2030};
  std::set<int32_t> used;
  size_t next = 0;
  uint8_t mode = 0;
  for (const WriteRequest& write : writes) {
    while (next < flips.size() && flips[next].offsetSeen < write.value) mode = flips[next++].mode;
    ASSERT_EQ(write.registerNumber, offsetRegisters[mode]) << "write of " << write.value;
    used.insert(write.registerNumber);
  }
  EXPECT_EQ(writes.size(), static_cast<size_t>(kWrites));
  // The flips did come between the writes.
  EXPECT_EQ(used.size(), 3u);
}

}  // namespace
}  // namespace zol
