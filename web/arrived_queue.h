// Requests that have arrived whole, waiting for a free worker: first come,
// first served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "web/pending_request.h"

namespace zol {

class ArrivedQueue {
 public:
  // Closes the request at once when the queue is closed.
  void push(std::unique_ptr<PendingRequest> request);
  // Waits for a request; null once the queue is closed.
  std::unique_ptr<PendingRequest> pop();
  // The same, waiting at most `wait`: null when none came.
  std::unique_ptr<PendingRequest> pop(std::chrono::milliseconds wait);
  // Closes the queued requests and wakes every pop.
  void close();
  // Takes requests again after close().
  void reopen();
  size_t size() const;

 private:
  std::unique_ptr<PendingRequest> takeFront();  // with mutex_ held

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<PendingRequest>> requests_;
  bool closed_ = false;
};

}  // namespace zol
