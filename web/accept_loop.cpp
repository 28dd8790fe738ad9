#include "web/accept_loop.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>

namespace zol {
namespace {

constexpr int kAcceptsPerRound = 64;

std::array<unsigned char, 16> peerOf(const sockaddr_storage& address) {
  std::array<unsigned char, 16> peer{};
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::copy_n(in6.sin6_addr.s6_addr, 16, peer.begin());
  } else if (address.ss_family == AF_INET) {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
    peer[10] = peer[11] = 0xff;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&in4.sin_addr.s_addr);
    std::copy_n(bytes, 4, peer.begin() + 12);
  }
  return peer;
}

}  // namespace

AcceptLoop::AcceptLoop(int listenFd, int stopFd, const ConnectionLimits& limits, HoldLimits hold,
                       ArrivedQueue& arrived)
    : listenFd_(listenFd), stopFd_(stopFd), limits_(limits), hold_(hold), arrived_(arrived) {}

void AcceptLoop::run() {
  for (;;) {
    const bool accepting = Clock::now() >= acceptResumes_;
    polled_.clear();
    polled_.push_back({stopFd_, POLLIN, 0});
    polled_.push_back({accepting ? listenFd_ : -1, POLLIN, 0});  // poll skips a negative fd
    for (const Waiting& waiting : waiting_) {
      polled_.push_back({waiting.request->socket.fd(), POLLIN, 0});
    }
    const int ready = pollSockets(polled_.data(), polled_.size(), pollTimeout(Clock::now()));
    if (ready < 0 && errno != EINTR && errno != ENOMEM) break;
    if (ready > 0 && polled_[0].revents != 0) break;
    if (ready > 0) {
      for (size_t i = 0; i < waiting_.size(); ++i) {
        if (polled_[i + 2].revents != 0) advance(waiting_[i]);
      }
      std::erase_if(waiting_, [](const Waiting& waiting) { return !waiting.request; });
    }
    const Clock::time_point now = Clock::now();
    dropExpired(now);
    if (ready > 0 && polled_[1].revents != 0) acceptAll(now);
  }
  waiting_.clear();
}

// Reads what has come. A request that has arrived goes to the workers and a
// client that left is closed; both leave the entry empty.
void AcceptLoop::advance(Waiting& waiting) {
  ReadState state = ReadState::gone;
  try {
    state = readAvailable(*waiting.request, limits_);
  } catch (const std::exception&) {
    // Out of memory for its buffer: drop this one, keep the others.
  }
  if (state == ReadState::arrived) arrived_.push(std::move(waiting.request));
  if (state == ReadState::gone) waiting.request.reset();
}

void AcceptLoop::acceptAll(Clock::time_point now) {
  // A bounded batch, so that a flood of connections does not keep the loop
  // from reading the others and ending those past their deadlines.
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    sockaddr_storage address{};
    const int fd = acceptSocket(listenFd_, address);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Waiting connections end or time out and give descriptors back.
        acceptResumes_ = now + std::chrono::milliseconds(100);
      }
      return;  // EAGAIN: nobody else is knocking
    }
    const PeerAddress peer = peerOf(address);
    if (!makeRoom(peer)) {
      closeSocket(fd);
      continue;
    }
    std::unique_ptr<PendingRequest> request;
    try {
      request = std::make_unique<PendingRequest>(fd, stopFd_, limits_);
    } catch (const std::bad_alloc&) {
      closeSocket(fd);
      continue;
    }
    waiting_.push_back({std::move(request), peer, now});
    // The request often comes with the connection: read it without a poll.
    advance(waiting_.back());
    if (!waiting_.back().request) waiting_.pop_back();
  }
}

// Makes room for one more connection from `peer` by closing the oldest
// connection whose request has not arrived: from `peer` when it holds its
// share, else from the address that holds most. False when nothing can go.
bool AcceptLoop::makeRoom(const PeerAddress& peer) {
  const auto fromPeer = std::count_if(waiting_.begin(), waiting_.end(),
                                      [&](const Waiting& waiting) { return waiting.peer == peer; });
  if (fromPeer > 0 && static_cast<size_t>(fromPeer) >= hold_.perPeer) {
    closeOldestFrom(peer);
    return true;
  }
  if (waiting_.size() + arrived_.size() < hold_.total) return true;
  if (waiting_.empty()) return false;
  std::map<PeerAddress, size_t> held;
  for (const Waiting& waiting : waiting_) ++held[waiting.peer];
  // Ties go to the address whose waiting connection is oldest.
  const PeerAddress* busiest = &waiting_.front().peer;
  for (const Waiting& waiting : waiting_) {
    if (held[waiting.peer] > held[*busiest]) busiest = &waiting.peer;
  }
  closeOldestFrom(*busiest);
  return true;
}

void AcceptLoop::closeOldestFrom(const PeerAddress& peer) {
  const auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const Waiting& waiting) { return waiting.peer == peer; });
  if (oldest != waiting_.end()) waiting_.erase(oldest);
}

void AcceptLoop::dropExpired(Clock::time_point now) {
  std::erase_if(waiting_, [&](const Waiting& waiting) { return now >= deadlineOf(waiting); });
}

// The request line and headers have their own short deadline; the body shares
// the whole request's.
AcceptLoop::Clock::time_point AcceptLoop::deadlineOf(const Waiting& waiting) const {
  return waiting.accepted +
         (waiting.request->parser.is_header_done() ? limits_.readDeadline : limits_.headDeadline);
}

int AcceptLoop::pollTimeout(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const Waiting& waiting : waiting_) next = std::min(next, deadlineOf(waiting));
  if (now < acceptResumes_) next = std::min(next, acceptResumes_);
  if (next == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace zol
