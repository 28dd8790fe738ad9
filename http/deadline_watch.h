// The deadlines of one io thread's connections: each connection records when
// it must be done, and the thread's ticker closes those past it. A timer per
// read or write would be armed and cancelled for every step of every request;
// a ticker due every period holds each deadline to within one period.
#pragma once

#include <chrono>

namespace zol {

class DeadlineWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // One watched connection. Made, changed and destroyed on the watch's io
  // thread only; it must not outlive the watch.
  class Entry {
   public:
    explicit Entry(DeadlineWatch& watch);
    virtual ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    void expiresAt(Clock::time_point deadline) { deadline_ = deadline; }
    void expiresNever() { deadline_ = Clock::time_point::max(); }

   protected:
    // Past its deadline: close it. Must destroy no entry at once (a closed
    // socket's handlers run later, on the io thread).
    virtual void expire() = 0;

   private:
    friend class DeadlineWatch;
    DeadlineWatch& watch_;
    Entry* previous_ = nullptr;
    Entry* next_ = nullptr;
    Clock::time_point deadline_ = Clock::time_point::max();
  };

  DeadlineWatch() = default;
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // Expires, once, every entry whose deadline is before `now`.
  void expireLate(Clock::time_point now);

 private:
  Entry* first_ = nullptr;
};

}  // namespace zol
