/*
 * Builds the head of a reply in two forms: as Beast header fields, and as one ready-made string
 * for a body held whole. Both carry the same fixed fields, the reply's type and extra headers, and
 * a Content-Length unless the body is chunked. It also turns read errors into error replies and
 * picks out the errors after which nobody is left to answer.
 */
#include "http/reply_message.h"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <charconv>
#include <string>

#ifdef ZOL_HTTPS
#include <boost/asio/ssl/error.hpp>
#endif

namespace zol {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Every reply's first headers. Browsers take each reply as the type it names,
// never as a guess from its bytes (nosniff).
constexpr std::string_view kServerName = "WebServerVorn";
// Holds the same three fields that setCommonHeaders sets one by one, so a change to either belongs
// in both.
constexpr std::string_view kFixedHeaders =
    "Server: WebServerVorn\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n";

}  // namespace

void setCommonHeaders(http::header<false>& header, const Reply& reply) {
  header.result(static_cast<http::status>(reply.status));
  header.version(11);
  header.set(http::field::server, kServerName);
  header.set(http::field::connection, "close");
  header.set("X-Content-Type-Options", "nosniff");
  if (!reply.contentType.empty()) header.set(http::field::content_type, reply.contentType);
  for (const auto& [name, value] : reply.extraHeaders) header.insert(name, value);
  // A chunked body has no length known in advance, so Content-Length is left out and the closing
  // chunk ends the body instead.
  if (!reply.hasChunks())
    header.set(http::field::content_length, std::to_string(reply.contentLength()));
}

std::string replyHead(const Reply& reply) {
  // Built in one string sized once: a Beast header would allocate per field.
  char status[8];
  const auto statusEnd = std::to_chars(status, status + sizeof status, reply.status).ptr;
  char length[24];
  const auto lengthEnd = std::to_chars(length, length + sizeof length, reply.contentLength()).ptr;
  const std::string_view reason = http::obsolete_reason(static_cast<http::status>(reply.status));
  // A reserve estimate: 9 for "HTTP/1.1 ", 16 covers both "Content-Type: " and "Content-Length: ",
  // and the final 4 are the length line's CRLF and the blank line. For 200 OK the status line
  // takes 9+3+1+2+2 = 17.
  size_t size = 9 + static_cast<size_t>(statusEnd - status) + 1 + reason.size() + 2 +
                kFixedHeaders.size() + 16 + reply.contentType.size() + 2 + 16 +
                static_cast<size_t>(lengthEnd - length) + 4;
  for (const auto& [name, value] : reply.extraHeaders) size += name.size() + 2 + value.size() + 2;
  std::string head;
  head.reserve(size);
  head.append("HTTP/1.1 ").append(status, statusEnd).append(" ").append(reason).append("\r\n");
  head.append(kFixedHeaders);
  if (!reply.contentType.empty())
    head.append("Content-Type: ").append(reply.contentType).append("\r\n");
  for (const auto& [name, value] : reply.extraHeaders)
    head.append(name).append(": ").append(value).append("\r\n");
  if (!reply.hasChunks()) head.append("Content-Length: ").append(length, lengthEnd).append("\r\n");
  head.append("\r\n");
  return head;
}

// 413 and 431 name the configured limit in their text; every other read failure gets a plain 400.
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
  // end_of_stream and partial_message mean the stream ended before a request or in the middle of
  // one; stream_truncated is a TLS peer closing without close_notify.
  return ec == beast::error::timeout || ec == http::error::end_of_stream ||
         ec == http::error::partial_message || ec == asio::error::operation_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::eof ||
         ec == asio::error::bad_descriptor || ec == asio::error::connection_aborted
#ifdef ZOL_HTTPS
         || ec == asio::ssl::error::stream_truncated
#endif
      ;
}

}  // namespace zol
