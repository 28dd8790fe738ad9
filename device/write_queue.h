// The register writes waiting for the device thread, bounded so that a flood
// of changes cannot grow memory. Each device's writes go out oldest first,
// and the devices of the line take turns, so that a restore onto one device
// does not hold back a change made on another. Not locked: DeviceState
// holds it under its lock, beside the ledger that follows each write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace zol {

struct WriteRequest {
  int32_t registerNumber = 0;
  int32_t value = 0;
  uint64_t id = 0;  // the write's entry in the ledger
  // The device on the line; 0: the default device (the one the search found),
  // wherever its address moves.
  uint8_t device = 0;
};

class WriteQueue {
 public:
  static constexpr size_t kCapacity = 64;

  bool full() const { return writes_.size() >= kCapacity; }
  bool empty() const { return writes_.empty(); }
  size_t size() const { return writes_.size(); }
  void push(const WriteRequest& write) { writes_.push_back(write); }
  // The oldest write of the device after the one taken last, in id order.
  std::optional<WriteRequest> take();
  bool holdsFor(uint8_t device) const;
  // Drops the write with `id`; false when it is no longer queued.
  bool remove(uint64_t id);

 private:
  std::deque<WriteRequest> writes_;
  int lastDevice_ = -1;  // the device of the write taken last
};

}  // namespace zol
