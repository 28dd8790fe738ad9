// A connected socket for Beast's synchronous reads and writes, with a deadline.
// Every receive and send is non-blocking (MSG_DONTWAIT, or a non-blocking
// Winsock socket); only when the socket has nothing to give does the call
// wait, in poll() or WSAPoll(), until the deadline or until
// the server's stop event. So a request costs a handful of system calls (no
// epoll registration, no timer descriptor) and an idle or slow client is cut
// off in time.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>

#include "web/socket_api.h"

namespace zol {

class DeadlineSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of `fd`; `stopFd` (not owned) becomes readable when the
  // server stops, which ends every wait with operation_aborted.
  DeadlineSocket(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
  ~DeadlineSocket();
  DeadlineSocket(const DeadlineSocket&) = delete;
  DeadlineSocket& operator=(const DeadlineSocket&) = delete;

  int fd() const { return fd_; }
  void expiresAfter(std::chrono::milliseconds timeout) { deadline_ = Clock::now() + timeout; }
  void shutdownSend();

  // SyncReadStream: end of stream is asio::error::eof, a passed deadline
  // beast::error::timeout.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& ec) {
    IoSlice vectors[kMaxVectors];
    const int count = toVectors(buffers, vectors);
    return transfer(vectors, count, false, ec);
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // SyncWriteStream.
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::beast::error_code& ec) {
    IoSlice vectors[kMaxVectors];
    const int count = toVectors(buffers, vectors);
    return transfer(vectors, count, true, ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::beast::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  static constexpr int kMaxVectors = 16;

  template <class Buffers>
  static int toVectors(const Buffers& buffers, IoSlice* vectors) {
    int count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < kMaxVectors; ++it) {
      const auto buffer = *it;
      if (buffer.size() == 0) continue;
      vectors[count].data = const_cast<void*>(static_cast<const void*>(buffer.data()));
      vectors[count].size = buffer.size();
      ++count;
    }
    return count;
  }

  std::size_t transfer(const IoSlice* vectors, int count, bool sending,
                       boost::beast::error_code& ec);

  int fd_;
  int stopFd_;
  Clock::time_point deadline_ = Clock::now();
};

}  // namespace zol
