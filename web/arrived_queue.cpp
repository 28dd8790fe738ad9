/*
 * Passes arrived requests from the accept loop to the workers: push appends under the mutex and
 * wakes one pop, and each pop waits for a request or for close, then takes the front through
 * takeFront. close empties the queue and wakes every pop.
 */
#include "web/arrived_queue.h"

namespace zol {

void ArrivedQueue::push(std::unique_ptr<PendingRequest> request) {
  {
    std::lock_guard lock(mutex_);
    // A request pushed after close is destroyed on return, which ends its connection.
    if (closed_) return;
    requests_.push_back(std::move(request));
  }
  wake_.notify_one();
}

std::unique_ptr<PendingRequest> ArrivedQueue::pop() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return closed_ || !requests_.empty(); });
  return takeFront();
}

std::unique_ptr<PendingRequest> ArrivedQueue::pop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, wait, [&] { return closed_ || !requests_.empty(); });
  return takeFront();
}

std::unique_ptr<PendingRequest> ArrivedQueue::takeFront() {
  if (closed_ || requests_.empty()) return nullptr;
  std::unique_ptr<PendingRequest> request = std::move(requests_.front());
  requests_.pop_front();
  return request;
}

void ArrivedQueue::close() {
  std::deque<std::unique_ptr<PendingRequest>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The queued requests are destroyed with dropped, after the lock is released.
    dropped.swap(requests_);
  }
  wake_.notify_all();
}

void ArrivedQueue::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

size_t ArrivedQueue::size() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

}  // namespace zol
