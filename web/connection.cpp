#include "web/connection.h"

#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "web/beast_request.h"

namespace zol {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kServerName = "WebServerVorn";

template <class Body>
void setCommonHeaders(http::response<Body>& response, const Reply& reply) {
  response.set(http::field::server, kServerName);
  response.set(http::field::connection, "close");
  if (!reply.contentType.empty()) response.set(http::field::content_type, reply.contentType);
  for (const auto& [name, value] : reply.extraHeaders) response.insert(name, value);
  response.content_length(reply.contentLength());
}

beast::error_code writeReply(IoRunner& runner, beast::tcp_stream& stream, Reply& reply) {
  const auto status = static_cast<http::status>(reply.status);
  if (reply.hasFile()) {
    http::response<http::file_body> response{status, 11};
    setCommonHeaders(response, reply);
    response.body() = std::move(reply.file);
    return runner.run(
        [&](auto handler) { http::async_write(stream, response, std::move(handler)); });
  }
  if (reply.omitBody) {
    // A reply to HEAD announces its length but carries no body.
    http::response<http::empty_body> response{status, 11};
    setCommonHeaders(response, reply);
    return runner.run(
        [&](auto handler) { http::async_write(stream, response, std::move(handler)); });
  }
  http::response<http::string_body> response{status, 11};
  setCommonHeaders(response, reply);
  response.body() = std::move(reply.body);
  return runner.run([&](auto handler) { http::async_write(stream, response, std::move(handler)); });
}

// A reply for a request that could not be read whole.
Reply readFailureReply(const beast::error_code& ec, const ConnectionLimits& limits) {
  if (ec == http::error::body_limit) {
    return textReply(413, kLatin1Text,
                     "Request body larger than " + std::to_string(limits.maxBodyBytes) + " bytes");
  }
  if (ec == http::error::header_limit) {
    return textReply(
        431, kLatin1Text,
        "Request header larger than " + std::to_string(limits.maxHeaderBytes) + " bytes");
  }
  return textReply(400, kLatin1Html, "400 Bad Request");
}

bool quietEnd(const beast::error_code& ec) {
  // The client went away or was too slow: there is nobody to answer.
  return ec == beast::error::timeout || ec == http::error::end_of_stream ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::eof || ec == http::error::partial_message;
}

// After an error reply to a request that was not read whole, read and drop what
// the client still sends for a moment, so closing does not reset the
// connection before the client has read the reply.
void drainBriefly(IoRunner& runner, beast::tcp_stream& stream) {
  stream.expires_after(std::chrono::milliseconds(500));
  char scratch[4096];
  for (int i = 0; i < 64; ++i) {
    const auto ec = runner.run(
        [&](auto handler) { stream.async_read_some(asio::buffer(scratch), std::move(handler)); });
    if (ec) break;
  }
}

void serve(IoRunner& runner, beast::tcp_stream& stream, WebContext& context,
           const ConnectionLimits& limits) {
  beast::flat_buffer buffer(limits.maxHeaderBytes + limits.maxBodyBytes);
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
  parser.body_limit(limits.maxBodyBytes);

  stream.expires_after(limits.readDeadline);
  auto ec = runner.run(
      [&](auto handler) { http::async_read_header(stream, buffer, parser, std::move(handler)); });
  if (!ec && parser.content_length() && *parser.content_length() > limits.maxBodyBytes) {
    ec = http::error::body_limit;
  }
  if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    ec = runner.run([&](auto handler) {
      asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()),
                        std::move(handler));
    });
  }
  if (!ec && !parser.is_done()) {
    ec = runner.run(
        [&](auto handler) { http::async_read(stream, buffer, parser, std::move(handler)); });
  }
  if (ec && quietEnd(ec)) return;

  const bool readWhole = !ec;
  Reply reply = readWhole ? answerRequest(parser.get(), context) : readFailureReply(ec, limits);

  stream.expires_after(limits.writeDeadline);
  if (writeReply(runner, stream, reply)) return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (!readWhole) drainBriefly(runner, stream);
}

}  // namespace

void serveConnection(IoRunner& runner, int fd, bool ipv6, WebContext& context,
                     const ConnectionLimits& limits) {
  beast::tcp_stream stream(runner.context());
  beast::error_code ec;
  stream.socket().assign(ipv6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  stream.socket().set_option(tcp::no_delay(true), ec);
  try {
    serve(runner, stream, context, limits);
  } catch (const std::exception&) {
    // Out of memory or a failing system call inside a reply: drop this
    // connection and keep serving the others.
  }
  stream.socket().close(ec);
}

}  // namespace zol
