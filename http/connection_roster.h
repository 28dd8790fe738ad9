// Which connections the server holds, and which one goes when there are too
// many: an idle or slow client costs a descriptor and a buffer, never a
// worker, and past the limits it pushes out its own kind. Only connections
// whose request has not arrived are ever pushed out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include "http/connection_limits.h"

namespace zol {

class ConnectionRoster {
 public:
  using Peer = std::array<unsigned char, 16>;  // IPv4 as IPv4-mapped IPv6
  using Id = uint64_t;

  explicit ConnectionRoster(const ConnectionLimits& limits)
      : maxConnections_(limits.maxConnections), maxPerPeer_(limits.maxWaitingPerAddress) {}

  // Admits a new connection from `peer` whose request is awaited, closing one
  // that waits when the limits say so: the oldest from `peer` when it holds
  // its share, else the oldest from the address that waits on most. 0 when
  // nothing can go (every held request has arrived): refuse the newcomer.
  // `close` closes the new connection when it is pushed out in turn; it runs
  // on the caller's thread, outside the roster's lock.
  Id admit(const Peer& peer, std::function<void()> close);
  // Its request has arrived: it can no longer be pushed out. False when it
  // was pushed out already.
  bool arrived(Id id);
  // It closed (any thread); `hadArrived`: arrived() was called for it.
  void left(Id id, bool hadArrived);

  size_t held() const;
  // Every connection admit() was asked about, admitted or refused.
  uint64_t seen() const;

 private:
  struct Waiting {
    Id id;
    Peer peer;
    std::function<void()> close;
  };

  std::function<void()> takeOldestFrom(const Peer& peer);  // with mutex_ held

  const size_t maxConnections_;
  const size_t maxPerPeer_;
  mutable std::mutex mutex_;
  std::list<Waiting> waiting_;  // in the order admitted: the oldest first
  size_t arrived_ = 0;          // held connections whose request has arrived
  Id nextId_ = 1;
  uint64_t seen_ = 0;
};

}  // namespace zol
