/*
 * push fills a slot, then publishes it by advancing head_ with release; drainInto copies up to the
 * head it acquired, then frees those slots by advancing tail_ with release.
 */
#include "history/reading_queue.h"

namespace zol {

bool ReadingQueue::push(const Reading& reading) {
  const size_t head = head_.load(std::memory_order_relaxed);
  const size_t next = (head + 1) % kCapacity;
  // One slot always stays empty to tell full from empty, so 4095 readings fit: head 4095 wraps to
  // 0, and with tail at 0 the ring is full.
  if (next == tail_.load(std::memory_order_acquire)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  ring_[head] = reading;
  head_.store(next, std::memory_order_release);
  return true;
}

void ReadingQueue::drainInto(std::vector<Reading>& out) {
  size_t tail = tail_.load(std::memory_order_relaxed);
  const size_t head = head_.load(std::memory_order_acquire);
  while (tail != head) {
    out.push_back(ring_[tail]);
    tail = (tail + 1) % kCapacity;
  }
  tail_.store(tail, std::memory_order_release);
}

uint64_t ReadingQueue::takeDropped() {
  return dropped_.exchange(0, std::memory_order_relaxed);
}

}  // namespace zol
