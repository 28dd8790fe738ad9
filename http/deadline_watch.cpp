/*
 * Entries join an intrusive doubly linked list at its head when built and unlink themselves when
 * destroyed; expireLate walks it, clearing each late deadline before expire() so that the same
 * entry does not fire again.
 */
#include "http/deadline_watch.h"

namespace zol {

DeadlineWatch::Entry::Entry(DeadlineWatch& watch) : watch_(watch), next_(watch.first_) {
  if (next_ != nullptr) next_->previous_ = this;
  watch_.first_ = this;
}

DeadlineWatch::Entry::~Entry() {
  if (previous_ != nullptr) {
    previous_->next_ = next_;
  } else {
    watch_.first_ = next_;
  }
  if (next_ != nullptr) next_->previous_ = previous_;
}

void DeadlineWatch::expireLate(Clock::time_point now) {
  for (Entry* entry = first_; entry != nullptr; entry = entry->next_) {
    if (entry->deadline_ < now) {
      entry->expiresNever();
      entry->expire();
    }
  }
}

}  // namespace zol
