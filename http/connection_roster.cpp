/*
 * Holds connections in two groups under mutex_: those still awaiting their request, listed oldest
 * first with the callback that closes each, and a bare count of those whose request arrived. admit
 * makes room by taking a waiting one out, arrived moves one into the count, and left drops it from
 * whichever group holds it.
 */
#include "http/connection_roster.h"

#include <algorithm>
#include <map>

namespace zol {

ConnectionRoster::Id ConnectionRoster::admit(const Peer& peer, std::function<void()> close) {
  std::function<void()> pushedOut;
  Id id = 0;
  {
    std::lock_guard lock(mutex_);
    ++seen_;
    const auto fromPeer = static_cast<size_t>(std::count_if(
        waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.peer == peer; }));
    // A peer at its share loses its own oldest; that frees a place as it takes one, so the total
    // is not checked.
    if (fromPeer > 0 && fromPeer >= maxPerPeer_) {
      pushedOut = takeOldestFrom(peer);
    } else if (waiting_.size() + arrived_ >= maxConnections_) {
      // Every held connection has arrived, so nothing may be pushed out: the newcomer gets 0 and
      // is not listed.
      if (waiting_.empty()) return 0;
      std::map<Peer, size_t> counts;
      for (const Waiting& w : waiting_) ++counts[w.peer];
      // Ties go to the address whose waiting connection is oldest.
      const Peer* busiest = &waiting_.front().peer;
      for (const Waiting& w : waiting_) {
        if (counts[w.peer] > counts[*busiest]) busiest = &w.peer;
      }
      pushedOut = takeOldestFrom(*busiest);
    }
    id = nextId_++;
    waiting_.push_back({id, peer, std::move(close)});
  }
  // Run after the lock is released, so a close that calls back into the roster does not deadlock.
  if (pushedOut) pushedOut();
  return id;
}

std::function<void()> ConnectionRoster::takeOldestFrom(const Peer& peer) {
  const auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const Waiting& w) { return w.peer == peer; });
  if (oldest == waiting_.end()) return {};
  std::function<void()> close = std::move(oldest->close);
  // It stops counting now; its own left() finds it gone.
  waiting_.erase(oldest);
  return close;
}

bool ConnectionRoster::arrived(Id id) {
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(waiting_.begin(), waiting_.end(), [id](const Waiting& w) { return w.id == id; });
  if (found == waiting_.end()) return false;
  waiting_.erase(found);
  ++arrived_;
  return true;
}

void ConnectionRoster::left(Id id, bool hadArrived) {
  std::function<void()> close;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  if (hadArrived) {
    --arrived_;
    return;
  }
  const auto found =
      std::find_if(waiting_.begin(), waiting_.end(), [id](const Waiting& w) { return w.id == id; });
  if (found == waiting_.end()) return;
  close = std::move(found->close);
  waiting_.erase(found);
}

uint64_t ConnectionRoster::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

size_t ConnectionRoster::held() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + arrived_;
}

}  // namespace zol
