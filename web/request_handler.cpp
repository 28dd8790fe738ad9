/*
 * Routes one parsed request to its reply. handleRequest calls route, which checks the Host header,
 * refuses HEAD, decodes the document path and rejects control characters in parameters. Known
 * routes then go to routeDocument for method and access checks and the parameter text, and any
 * other document is served as metrics or a static file. Every reply gets the
 * Content-Security-Policy header. documentOf and parameterTextOf are shared with endpoints and
 * bounded by kMaxParameterBytes.
 */
#include "web/request_handler.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "auth/request_guard.h"
#include "base/ascii_case.h"
#include "base/percent_decode.h"
#include "web/metrics_endpoint.h"
#include "web/routes.h"
#include "web/static_files.h"

namespace zol {

AccessScope accessScopeOf(WebContext& context) {
  return AccessScope{context.sessions, context.password,  context.passwordFile, context.clock,
                     context.httpPort, context.httpsPort, context.requireHttps};
}

namespace {

// Bounds a text to kMaxParameterBytes and to its first NUL, so a decoded "%00" in a path ends the
// document name there.
std::string_view cut(std::string_view text) {
  text = text.substr(0, kMaxParameterBytes);
  return text.substr(0, text.find('\0'));
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Case is ignored, and so are spaces around the type and any parameters after ';': "
// Application/X-WWW-Form-Urlencoded ; charset=x" matches.
bool isFormBody(std::string_view contentType) {
  return asciiEqualsIgnoreCase(trim(contentType.substr(0, contentType.find(';'))),
                               "application/x-www-form-urlencoded");
}

// The target without a scheme and authority (absolute form) and without its query.
std::string_view pathOf(std::string_view target) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (asciiStartsWithIgnoreCase(target, scheme)) {
      target.remove_prefix(scheme.size());
      const size_t slash = target.find('/');
      target = slash == std::string_view::npos ? "/" : target.substr(slash);
      break;
    }
  }
  return target.substr(0, target.find('?'));
}

Reply notFound() {
  return textReply(404, kLatin1Html, "404 Not Found");
}

Reply forbidden(std::string message) {
  return textReply(403, kLatin1Text, std::move(message));
}

bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool holdsControl(std::string_view text, bool decoded) {
  if (std::any_of(text.begin(), text.end(), isControl)) return true;
  // Decoding is done only when a '%' is present: "%1F" decodes to 0x1F and is refused.
  if (!decoded || text.find('%') == std::string_view::npos) return false;
  const std::string plain = percentDecode(text);
  return std::any_of(plain.begin(), plain.end(), isControl);
}

// A NUL or another control character in a parameter is no name, number or
// password of ours, and a NUL would let a checked name differ from the one
// used: refused whole, before any endpoint sees it. Texts sent as typed are
// not decoded ("%00" may be part of a password); a file is no parameter.
bool parametersHoldControls(const RequestView& request, Body body) {
  if (holdsControl(queryOf(request.target), true)) return true;
  // Only a form-encoded body holds parameters. It is percent-decoded for the check only under
  // Body::kForm, and other route kinds are checked as sent.
  if (body == Body::kFile || !isFormBody(request.contentType)) return false;
  return holdsControl(request.body, body == Body::kForm);
}

Reply routeDocument(const Route& route, std::string_view document, std::string_view method,
                    const RequestView& request, WebContext& context) {
  // Any method but POST to a route closed to GET gets the refusal that refusedAccess gives for
  // kNotAllowed, before any other check.
  if (route.onGet == Access::kNotAllowed && method != "POST") {
    return *refusedAccess(Access::kNotAllowed, request, accessScopeOf(context));
  }
  if (method != "GET" && method != "POST") return Reply{};
  // A route whose served test fails looks absent and gives 404 before any access check.
  if (route.served != nullptr && !route.served(context)) return notFound();
  if (auto refused = refusedAccess(method == "POST" ? route.onPost : route.onGet, request,
                                   accessScopeOf(context))) {
    return std::move(*refused);
  }
  // Access is checked first, so no handler sees the parameters of a refused request.
  const std::string parameters = parameterTextOf(method, request);
  return route.handle(RouteCall{document, method, parameters, request, context});
}

Reply route(const RequestView& request, WebContext& context) {
  if (!request.host || !hostAllowed(*request.host, context.machineName)) {
    return forbidden(
        "Forbidden: address this server by its IP address, localhost or its machine name");
  }
  std::string method(request.method);
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // HEAD is answered 400 with no body, before any route or file is looked up.
  if (method == "HEAD") {
    Reply reply = textReply(400, kLatin1Html, "400 Bad Request");
    reply.omitBody = true;
    return reply;
  }
  const std::string document = documentOf(request.target);
  const Route* found = findRoute(document);
  // A document with no route is checked as a form, so its query and form body are decoded for the
  // test.
  if (parametersHoldControls(request, found != nullptr ? found->body : Body::kForm)) {
    return textReply(400, kLatin1Text,
                     "Bad Request: a parameter holds a control character (a byte below 0x20, "
                     "or 0x7F, sent as it is or as %00 to %1F or %7F)");
  }
  if (found != nullptr) return routeDocument(*found, document, method, request, context);

  if (method != "GET" && method != "POST") return Reply{};
  // A .cgi name with no route gives 404 instead of a file lookup. A POST to anything else gets the
  // empty reply.
  if (document.find(".cgi") != std::string::npos) return notFound();
  if (method == "POST") return Reply{};
  // /metrics only when enabled. Line health is optional and is passed as null when there is none.
  if (document == "/metrics" && context.metrics) {
    std::optional<LineHealth::Snapshot> line;
    if (context.health) line = context.health->snapshot();
    return textReply(
        200, kMetricsContentType,
        metricsReply(context.state.status(), metricsDevices(context.state, context.deviceNames),
                     line ? &*line : nullptr, *context.httpFigures, processFigures()));
  }
  return staticFile(context.webFolder, document);
}

}  // namespace

std::string_view queryOf(std::string_view target) {
  const size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

std::string documentOf(std::string_view target) {
  return std::string(cut(percentDecode(pathOf(target))));
}

std::string parameterTextOf(std::string_view method, const RequestView& request) {
  const std::string_view form = isFormBody(request.contentType) ? request.body : std::string_view{};
  // A non-GET takes its parameters from a form body only, while a GET joins a form body and the
  // query.
  if (method != "GET") return std::string(cut(form));
  const std::string_view query = queryOf(request.target);
  if (form.empty()) return std::string(cut(query));
  if (query.empty()) return std::string(cut(form));
  // Each part is cut before the join, so the reserve is bounded. Form "a=1" and query "b=2" give
  // "a=1&b=2", which is then cut again to kMaxParameterBytes.
  std::string joined;
  joined.reserve(std::min(form.size(), kMaxParameterBytes) + 1 +
                 std::min(query.size(), kMaxParameterBytes));
  joined.append(form.substr(0, kMaxParameterBytes))
      .append("&")
      .append(query.substr(0, kMaxParameterBytes));
  return std::string(cut(joined));
}

Reply handleRequest(const RequestView& request, WebContext& context) {
  Reply reply = route(request, context);
  // On every reply, files and errors too: no script or style but the site's
  // own files runs in its pages, and no other site may frame them.
  reply.extraHeaders.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  return reply;
}

}  // namespace zol
