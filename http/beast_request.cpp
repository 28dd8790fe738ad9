/*
 * Copies what a handler needs from a parsed Beast request into a RequestView, calls the handler
 * and fits the reply to the method: repeated Host or Origin headers are refused before the handler
 * runs, an exception from it becomes a 500 carrying its message, and a HEAD reply loses its body
 * afterwards.
 */
#include "http/beast_request.h"

#include <exception>
#include <optional>

#include "base/ascii_case.h"

namespace zol {
namespace {

namespace http = boost::beast::http;

template <class Name>
std::optional<std::string_view> headerOf(const http::request<http::string_body>& request,
                                         Name name) {
  // find returns the first field of that name, and the value is a view into the request, so it
  // lasts only as long as the request does.
  const auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return found->value();
}

Reply answer(const http::request<http::string_body>& request, const RequestHandler& handler,
             std::string_view peer, bool secure) {
  // Two Host or Origin headers could name two different sites to two different checks.
  if (request.count(http::field::host) > 1 || request.count(http::field::origin) > 1) {
    return textReply(400, kLatin1Html, "400 Bad Request");
  }
  RequestView view;
  view.method = request.method_string();
  view.target = request.target();
  view.host = headerOf(request, http::field::host);
  view.origin = headerOf(request, http::field::origin);
  view.secFetchSite = headerOf(request, std::string_view("Sec-Fetch-Site"));
  // Absent token, content type and cookie headers read as empty, while host, origin and
  // Sec-Fetch-Site keep an absent header apart from an empty one.
  view.zolToken = headerOf(request, kTokenHeader).value_or("");
  view.contentType = headerOf(request, http::field::content_type).value_or("");
  view.cookie = headerOf(request, http::field::cookie).value_or("");
  view.body = request.body();
  view.peer = peer;
  view.secure = secure;
  try {
    return handler(view);
  } catch (const std::exception& error) {
    return textReply(500, kLatin1Text, error.what());
  }
}

}  // namespace

Reply answerRequest(const http::request<http::string_body>& request, const RequestHandler& handler,
                    std::string_view peer, bool secure) {
  Reply reply = answer(request, handler, peer, secure);
  // A reply to HEAD never carries a body, whichever check answered it.
  if (asciiEqualsIgnoreCase(request.method_string(), "HEAD")) reply.omitBody = true;
  return reply;
}

}  // namespace zol
