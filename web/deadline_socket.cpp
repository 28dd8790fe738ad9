/*
 * Implements the wait loop behind DeadlineSocket's reads and writes. Each attempt first tries to
 * move bytes without blocking. Only when the socket has nothing ready does it poll the socket,
 * together with the stop descriptor, for at most the time left before the deadline. The destructor
 * closes the owned descriptor.
 */
#include "web/deadline_socket.h"

#include <boost/beast/core/error.hpp>
#include <cerrno>

namespace zol {

DeadlineSocket::~DeadlineSocket() {
  if (fd_ >= 0) closeSocket(fd_);
}

void DeadlineSocket::shutdownSend() {
  zol::shutdownSend(fd_);
}

std::size_t DeadlineSocket::transfer(const IoSlice* vectors, int count, bool sending,
                                     boost::beast::error_code& ec) {
  ec = {};
  // toVectors skips zero-sized buffers, so an empty buffer sequence returns 0 with no error and
  // never touches the socket.
  if (count == 0) return 0;
  for (;;) {
    const long done =
        sending ? sendSlices(fd_, vectors, count) : receiveSlices(fd_, vectors, count);
    if (done > 0) return static_cast<std::size_t>(done);
    // A receive of zero bytes means the peer closed. For a send, zero falls through to the wait
    // below.
    if (done == 0 && !sending) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      ec.assign(lastSocketErrorCode(), boost::system::system_category());
      return 0;
    }
    // Nothing to move now: wait for the socket, the deadline or the stop event.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      ec = boost::beast::error::timeout;
      return 0;
    }
    SocketPoll waits[2] = {{fd_, static_cast<short>(sending ? POLLOUT : POLLIN), 0},
                           {stopFd_, POLLIN, 0}};
    // The stop descriptor is polled only when it exists. A poll timeout or an EINTR loops back,
    // where the deadline check ends the call.
    const int ready = pollSockets(waits, stopFd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      ec.assign(lastSocketErrorCode(), boost::system::system_category());
      return 0;
    }
    if (ready > 0 && stopFd_ >= 0 && (waits[1].revents & POLLIN)) {
      ec = boost::asio::error::operation_aborted;
      return 0;
    }
  }
}

}  // namespace zol
