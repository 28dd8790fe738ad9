#include "http/listener.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <chrono>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#endif

namespace zol {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A full listen queue drops a client's SYN, which costs it a 1 s
// retransmission; the queue is emptied at once, so it only absorbs bursts.
constexpr int kBacklog = 128;

#ifdef _WIN32
// Not SO_REUSEADDR: on Windows it lets another program bind the same port beside us.
using ExclusivePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#endif

bool bindTo(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, boost::system::error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return false;
  if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
#ifdef _WIN32
  acceptor.set_option(ExclusivePort(true), ec);
#else
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  // A program the server starts (a browser) must not inherit the port.
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
  acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kBacklog, ec);
  if (!ec) return true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return false;
}

}  // namespace

Listener::Listener(asio::io_context& io, Serve serve)
    : acceptor_(io), pause_(io), serve_(std::move(serve)) {}

bool Listener::open(uint16_t port, std::string& error) {
  boost::system::error_code ec;
  if (!bindTo(acceptor_, tcp::endpoint(tcp::v6(), port), ec)) {
    // A port taken or refused is the answer; anything else may be a system
    // without IPv6.
    if (ec == asio::error::address_in_use || ec == asio::error::access_denied ||
        !bindTo(acceptor_, tcp::endpoint(tcp::v4(), port), ec)) {
      error = "Cannot listen on port " + std::to_string(port) + ": " + ec.message();
      return false;
    }
  }
  port_ = acceptor_.local_endpoint(ec).port();
  return true;
}

bool Listener::share(Listener& first, std::string& error) {
#ifdef _WIN32
  (void)first;
  error = "not on this system";
  return false;
#else
  // A duplicate of the bound socket, not a second bind with SO_REUSEPORT,
  // which would also let another server of the same user share the port
  // without an error.
  const int fd = ::fcntl(first.acceptor_.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = "Cannot share the listening socket: " + std::system_category().message(errno);
    return false;
  }
  boost::system::error_code ec;
  acceptor_.assign(first.acceptor_.local_endpoint(ec).protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    error = "Cannot share the listening socket: " + ec.message();
    return false;
  }
  port_ = first.port_;
  return true;
#endif
}

void Listener::accept() {
  acceptor_.async_accept(peer_, [this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory) {
      // Waiting connections end or time out and give descriptors back.
      pause_.expires_after(std::chrono::milliseconds(100));
      pause_.async_wait([this](const boost::system::error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    if (!ec) {
      try {
        serve_(std::move(socket), peer_);
      } catch (const std::exception&) {
        // Out of memory for this one: it closes, the others go on.
      }
    }
    accept();
  });
}

}  // namespace zol
