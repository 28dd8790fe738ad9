#include "device/write_queue.h"

#include <algorithm>

namespace zol {

std::optional<WriteRequest> WriteQueue::take() {
  if (writes_.empty()) return std::nullopt;
  // The next device in turn is the lowest id above the last one, else the
  // lowest of all; its oldest write is the first of its in the queue.
  auto next = writes_.end();
  auto lowest = writes_.begin();
  for (auto it = writes_.begin(); it != writes_.end(); ++it) {
    if (it->device < lowest->device) lowest = it;
    if (it->device > lastDevice_ && (next == writes_.end() || it->device < next->device)) {
      next = it;
    }
  }
  const auto chosen = next != writes_.end() ? next : lowest;
  const WriteRequest write = *chosen;
  writes_.erase(chosen);
  lastDevice_ = write.device;
  return write;
}

bool WriteQueue::holdsFor(uint8_t device) const {
  return std::any_of(writes_.begin(), writes_.end(),
                     [&](const WriteRequest& w) { return w.device == device; });
}

bool WriteQueue::remove(uint64_t id) {
  const auto it = std::find_if(writes_.begin(), writes_.end(),
                               [&](const WriteRequest& w) { return w.id == id; });
  if (it == writes_.end()) return false;
  writes_.erase(it);
  return true;
}

}  // namespace zol
