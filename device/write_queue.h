// The register writes waiting for the device thread, oldest first, bounded
// so that a flood of changes cannot grow memory. Not locked: DeviceState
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
};

class WriteQueue {
 public:
  static constexpr size_t kCapacity = 64;

  bool full() const { return writes_.size() >= kCapacity; }
  bool empty() const { return writes_.empty(); }
  size_t size() const { return writes_.size(); }
  void push(const WriteRequest& write) { writes_.push_back(write); }
  std::optional<WriteRequest> take();
  // Drops the write with `id`; false when it is no longer queued.
  bool remove(uint64_t id);

 private:
  std::deque<WriteRequest> writes_;
};

}  // namespace zol
