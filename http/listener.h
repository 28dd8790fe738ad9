// One listening port of the server: accepts every connection at once on the
// io_context, admits it through the roster (which may push out another) and
// hands it on with the client's address.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace zol {

class Listener {
 public:
  using Serve =
      std::function<void(boost::asio::ip::tcp::socket&&, const boost::asio::ip::tcp::endpoint&)>;

  Listener(boost::asio::io_context& io, Serve serve);

  // Binds every local address of `port` (0: a free one): IPv6 with
  // IPv4-mapped addresses, or plain IPv4 where the system has no IPv6. False
  // and a message on failure.
  bool open(uint16_t port, std::string& error);
  // Accepts from the socket `first` listens on, for connections run on this
  // listener's own io_context: each io thread then accepts, reads, answers
  // and writes its connections alone, with no handover between threads.
  // False where the system cannot share the socket so (Windows).
  bool share(Listener& first, std::string& error);
  uint16_t port() const { return port_; }
  // Accepts until the io_context stops.
  void start() { accept(); }

 private:
  void accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::endpoint peer_;
  boost::asio::steady_timer pause_;
  Serve serve_;
  uint16_t port_ = 0;
};

}  // namespace zol
