#include "web/deadline_socket.h"

#include <poll.h>
#include <unistd.h>

#include <boost/beast/core/error.hpp>
#include <cerrno>

namespace zol {

DeadlineSocket::~DeadlineSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void DeadlineSocket::shutdownSend() {
  ::shutdown(fd_, SHUT_WR);
}

std::size_t DeadlineSocket::transfer(iovec* vectors, int count, bool sending,
                                     boost::beast::error_code& ec) {
  ec = {};
  if (count == 0) return 0;
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = static_cast<size_t>(count);
  for (;;) {
    const ssize_t done = sending ? ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::recvmsg(fd_, &message, MSG_DONTWAIT);
    if (done > 0) return static_cast<std::size_t>(done);
    if (done == 0 && !sending) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      ec.assign(errno, boost::system::system_category());
      return 0;
    }
    // Nothing to move now: wait for the socket, the deadline or the stop event.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      ec = boost::beast::error::timeout;
      return 0;
    }
    pollfd waits[2] = {{fd_, static_cast<short>(sending ? POLLOUT : POLLIN), 0},
                       {stopFd_, POLLIN, 0}};
    const int ready = ::poll(waits, stopFd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      ec.assign(errno, boost::system::system_category());
      return 0;
    }
    if (ready > 0 && stopFd_ >= 0 && (waits[1].revents & POLLIN)) {
      ec = boost::asio::error::operation_aborted;
      return 0;
    }
  }
}

}  // namespace zol
