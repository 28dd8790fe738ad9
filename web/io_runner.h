// Runs one asynchronous operation at a time on a private io_context, so that a
// connection's code reads as a sequence while tcp_stream deadlines still apply
// (Beast's blocking calls cannot time out). stop() from another thread ends the
// operation in progress and every later one.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <cstddef>
#include <mutex>
#include <optional>

namespace zol {

class IoRunner {
 public:
  boost::asio::io_context& context() { return context_; }

  // `start(handler)` begins one operation whose handler takes (error_code, size_t).
  // Returns its error, or operation_aborted once stop() was called.
  template <class Start>
  boost::beast::error_code run(Start&& start) {
    std::optional<boost::beast::error_code> result;
    start([&result](boost::beast::error_code ec, std::size_t) { result = ec; });
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return boost::asio::error::operation_aborted;
      context_.restart();
    }
    context_.run();
    if (!result) return boost::asio::error::operation_aborted;
    return *result;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    context_.stop();
  }

  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

 private:
  boost::asio::io_context context_{1};
  mutable std::mutex mutex_;
  bool stopping_ = false;
};

}  // namespace zol
