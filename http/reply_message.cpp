#include "http/reply_message.h"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <string>

#ifdef ZOL_HTTPS
#include <boost/asio/ssl/error.hpp>
#endif

namespace zol {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
constexpr std::string_view kServerName = "WebServerVorn";
}  // namespace

void setCommonHeaders(http::header<false>& header, const Reply& reply) {
  header.result(static_cast<http::status>(reply.status));
  header.version(11);
  header.set(http::field::server, kServerName);
  header.set(http::field::connection, "close");
  // Browsers take each reply as the type it names, never as a guess from its bytes.
  header.set("X-Content-Type-Options", "nosniff");
  if (!reply.contentType.empty()) header.set(http::field::content_type, reply.contentType);
  for (const auto& [name, value] : reply.extraHeaders) header.insert(name, value);
  if (!reply.hasChunks())
    header.set(http::field::content_length, std::to_string(reply.contentLength()));
}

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
