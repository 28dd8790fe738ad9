/*
 * Turns a request parsed by Beast into a RequestView of its method, target, headers and body,
 * passes it to handleRequest, and sets omitBody on the reply to a HEAD request. An exception from
 * the handler becomes a 500 reply carrying its message.
 */
#include "web/beast_request.h"

#include <boost/beast/core/string.hpp>
#include <exception>
#include <optional>

namespace zol {
namespace {

namespace http = boost::beast::http;

std::optional<std::string_view> headerOf(const http::request<http::string_body>& request,
                                         http::field field) {
  // An absent header gives nullopt, which Host and Origin keep apart from an empty value, while
  // Content-Type and Cookie fall back to "".
  const auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return found->value();
}

Reply answer(const http::request<http::string_body>& request, WebContext& context,
             std::string_view peer) {
  // Two Host headers could name two different hosts to two different checks.
  if (request.count(http::field::host) > 1) return textReply(400, kLatin1Html, "400 Bad Request");
  RequestView view;
  view.method = request.method_string();
  view.target = request.target();
  view.host = headerOf(request, http::field::host);
  view.origin = headerOf(request, http::field::origin);
  view.contentType = headerOf(request, http::field::content_type).value_or("");
  view.cookie = headerOf(request, http::field::cookie).value_or("");
  view.body = request.body();
  view.peer = peer;
  try {
    return handleRequest(view, context);
  } catch (const std::exception& error) {
    return textReply(500, kLatin1Text, error.what());
  }
}

}  // namespace

Reply answerRequest(const http::request<http::string_body>& request, WebContext& context,
                    std::string_view peer) {
  Reply reply = answer(request, context, peer);
  // A reply to HEAD never carries a body, whichever check answered it.
  if (boost::beast::iequals(request.method_string(), "HEAD")) reply.omitBody = true;
  return reply;
}

}  // namespace zol
