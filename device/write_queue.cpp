#include "device/write_queue.h"

#include <algorithm>

namespace zol {

std::optional<WriteRequest> WriteQueue::take() {
  if (writes_.empty()) return std::nullopt;
  const WriteRequest oldest = writes_.front();
  writes_.pop_front();
  return oldest;
}

bool WriteQueue::remove(uint64_t id) {
  const auto it = std::find_if(writes_.begin(), writes_.end(),
                               [&](const WriteRequest& w) { return w.id == id; });
  if (it == writes_.end()) return false;
  writes_.erase(it);
  return true;
}

}  // namespace zol
