// The hand-over of readings from the device thread to the history's writer:
// one producer, one consumer, a fixed ring, no lock. A full ring drops the
// new reading and counts it, so that the device thread never waits.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "history/reading.h"

namespace zol {

class ReadingQueue {
 public:
  static constexpr size_t kCapacity = 4096;  // over an hour of polls

  // Producer side. False when the ring was full and `reading` was dropped.
  bool push(const Reading& reading);
  // Consumer side: appends every waiting reading to `out`, oldest first.
  void drainInto(std::vector<Reading>& out);
  // Readings dropped because the ring was full, since the last call.
  uint64_t takeDropped();

 private:
  std::array<Reading, kCapacity> ring_{};
  alignas(64) std::atomic<size_t> head_{0};  // next to write, producer's
  alignas(64) std::atomic<size_t> tail_{0};  // next to read, consumer's
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace zol
