#include "web/connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "web/beast_request.h"
#include "web/deadline_socket.h"
#include "web/peer_address.h"
#include "web/socket_api.h"

namespace zol {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::string_view kServerName = "WebServerVorn";

template <class Body>
void setCommonHeaders(http::response<Body>& response, const Reply& reply) {
  response.set(http::field::server, kServerName);
  response.set(http::field::connection, "close");
  // Browsers take each reply as the type it names, never as a guess from its bytes.
  response.set("X-Content-Type-Options", "nosniff");
  if (!reply.contentType.empty()) response.set(http::field::content_type, reply.contentType);
  for (const auto& [name, value] : reply.extraHeaders) response.insert(name, value);
  if (reply.hasChunks()) {
    response.chunked(true);
  } else {
    response.content_length(reply.contentLength());
  }
}

// A body made piece by piece, sent with chunked transfer coding as it comes.
// The deadline starts again for each piece, so a long download is cut only
// when the client stops taking it. A source that fails ends the connection
// without the last chunk: the client sees the download incomplete.
beast::error_code writeChunked(DeadlineSocket& socket, Reply& reply,
                               std::chrono::milliseconds deadline) {
  setNoDelay(socket.fd());
  http::response<http::buffer_body> response{static_cast<http::status>(reply.status), 11};
  setCommonHeaders(response, reply);
  response.body().data = nullptr;
  response.body().more = true;
  http::response_serializer<http::buffer_body> serializer{response};
  beast::error_code ec;
  http::write_header(socket, serializer, ec);
  std::string piece;
  while (!ec) {
    piece.clear();
    const ChunkStep step = reply.chunks(piece);
    if (step == ChunkStep::kFailed) return asio::error::connection_aborted;
    if (piece.empty() && step == ChunkStep::kMore) continue;
    response.body().data = piece.empty() ? nullptr : piece.data();
    response.body().size = piece.size();
    response.body().more = step == ChunkStep::kMore;
    socket.expiresAfter(deadline);
    http::write(socket, serializer, ec);
    // The serializer asks for the next piece once this one is out.
    if (ec == http::error::need_buffer) ec = {};
    if (step == ChunkStep::kDone) break;
  }
  return ec;
}

beast::error_code writeReply(DeadlineSocket& socket, Reply& reply,
                             std::chrono::milliseconds deadline) {
  const auto status = static_cast<http::status>(reply.status);
  beast::error_code ec;
  if (reply.hasChunks() && !reply.omitBody) {
    ec = writeChunked(socket, reply, deadline);
  } else if (reply.hasFile()) {
    // A file goes out in several sends; do not let Nagle hold the last one back.
    setNoDelay(socket.fd());
    http::response<http::file_body> response{status, 11};
    setCommonHeaders(response, reply);
    response.body() = std::move(reply.file);
    http::write(socket, response, ec);
  } else if (reply.omitBody) {
    // A reply to HEAD announces its length but carries no body.
    http::response<http::empty_body> response{status, 11};
    setCommonHeaders(response, reply);
    http::write(socket, response, ec);
  } else {
    http::response<http::string_body> response{status, 11};
    setCommonHeaders(response, reply);
    response.body() = std::move(reply.body);
    http::write(socket, response, ec);
  }
  return ec;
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

// After an error reply to a request that was not read whole, read and drop what
// the client still sends for a moment, so that closing does not reset the
// connection before the client has read the reply.
void drainBriefly(DeadlineSocket& socket) {
  socket.expiresAfter(std::chrono::milliseconds(500));
  char scratch[4096];
  beast::error_code ec;
  for (int i = 0; i < 64 && !ec; ++i) socket.read_some(asio::buffer(scratch), ec);
}

}  // namespace

void serveRequest(PendingRequest& request, WebContext& context, const ConnectionLimits& limits) {
  try {
    const bool readWhole = !request.error;
    Reply reply =
        readWhole ? answerRequest(request.parser.get(), context, peerAddress(request.socket.fd()))
                  : readFailureReply(request.error, limits);
    context.httpFigures->count(reply.status);
    DeadlineSocket& socket = request.socket;
    socket.expiresAfter(limits.writeDeadline);
    if (writeReply(socket, reply, limits.writeDeadline)) return;
    // A request read whole leaves nothing unread, so closing sends a plain FIN;
    // otherwise say we are done and drop what still comes before closing.
    if (!readWhole) {
      socket.shutdownSend();
      drainBriefly(socket);
    }
  } catch (const std::exception&) {
    // Out of memory or a failing system call inside a reply: drop this
    // connection and keep serving the others.
  }
}

}  // namespace zol
