#include "web/pending_request.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include "base/ascii_case.h"

namespace zol {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

PendingRequest::PendingRequest(int fd, int stopFd, const ConnectionLimits& limits)
    : socket(fd, stopFd), buffer(limits.maxHeaderBytes + limits.maxBodyBytes) {
  parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
  parser.body_limit(limits.maxBodyBytes);
}

ReadState readAvailable(PendingRequest& request, const ConnectionLimits& limits) {
  // A deadline already passed makes every read return at once: an empty
  // socket reads as a timeout, which here only means "nothing more yet".
  request.socket.expiresAfter(std::chrono::milliseconds(0));
  http::request_parser<http::string_body>& parser = request.parser;
  for (;;) {
    const bool hadHeader = parser.is_header_done();
    beast::error_code ec;
    http::read_some(request.socket, request.buffer, parser, ec);
    if (ec == beast::error::timeout) return ReadState::waiting;
    if (ec) {
      if (quietEnd(ec)) return ReadState::gone;
      request.error = ec;
      return ReadState::arrived;
    }
    // Beast's read_some returns as soon as the header is complete.
    if (!hadHeader && parser.is_header_done()) {
      const auto length = parser.content_length();
      if (length && *length > limits.maxBodyBytes) {
        request.error = http::error::body_limit;
        return ReadState::arrived;
      }
      if (asciiEqualsIgnoreCase(parser.get()[http::field::expect], "100-continue")) {
        // 25 bytes into a fresh connection's empty send buffer: this does not
        // block, and a client that cannot take them is gone.
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(request.socket, asio::buffer(kContinue.data(), kContinue.size()), ec);
        if (ec) return ReadState::gone;
      }
    }
    if (parser.is_done()) return ReadState::arrived;
  }
}

bool quietEnd(const beast::error_code& ec) {
  return ec == beast::error::timeout || ec == http::error::end_of_stream ||
         ec == http::error::partial_message || ec == asio::error::operation_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::eof;
}

}  // namespace zol
