// The server's one accept loop, on a thread of its own: it accepts every
// connection at once, holds it while its request arrives (one poll over all of
// them, no thread each), and hands the workers only requests that have
// arrived whole. An idle or slow client thus costs a descriptor and a buffer,
// never a worker.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "web/arrived_queue.h"
#include "web/connection_limits.h"
#include "web/pending_request.h"
#include "web/socket_api.h"

namespace zol {

struct HoldLimits {
  size_t total = 256;   // connections held, those queued for a worker included
  size_t perPeer = 32;  // connections from one address whose request has not arrived
};

class AcceptLoop {
 public:
  // `listenFd` must be non-blocking; `stopFd` becomes readable when the
  // server stops. Arrived requests go to `arrived`.
  AcceptLoop(int listenFd, int stopFd, const ConnectionLimits& limits, HoldLimits hold,
             ArrivedQueue& arrived);

  // Runs until `stopFd` is readable, then closes what it holds.
  void run();

 private:
  using Clock = std::chrono::steady_clock;
  using PeerAddress = std::array<unsigned char, 16>;  // IPv4 as IPv4-mapped IPv6

  struct Waiting {
    std::unique_ptr<PendingRequest> request;  // null once it left the loop
    PeerAddress peer;
    Clock::time_point accepted;
  };

  void advance(Waiting& waiting);
  void acceptAll(Clock::time_point now);
  bool makeRoom(const PeerAddress& peer);
  void closeOldestFrom(const PeerAddress& peer);
  void dropExpired(Clock::time_point now);
  Clock::time_point deadlineOf(const Waiting& waiting) const;
  int pollTimeout(Clock::time_point now) const;

  int listenFd_;
  int stopFd_;
  ConnectionLimits limits_;
  HoldLimits hold_;
  ArrivedQueue& arrived_;
  std::vector<Waiting> waiting_;  // in the order accepted: the oldest first
  std::vector<SocketPoll> polled_;
  Clock::time_point acceptResumes_{};  // after running out of descriptors
};

}  // namespace zol
