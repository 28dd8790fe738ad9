#include "web/request_handler.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "base/ascii_case.h"
#include "base/percent_decode.h"
#include "base/unix_time.h"
#include "web/console_endpoints.h"
#include "web/data_endpoints.h"
#include "web/metrics_endpoint.h"
#include "web/parameter_endpoints.h"
#include "web/password_change_endpoint.h"
#include "web/password_endpoint.h"
#include "web/request_guard.h"
#include "web/setdata_endpoint.h"
#include "web/static_files.h"
#include "web/traffic_endpoint.h"
#include "web/writes_endpoint.h"

namespace zol {

Reply textReply(unsigned status, std::string_view contentType, std::string body) {
  Reply reply;
  reply.status = status;
  reply.contentType = contentType;
  reply.body = std::move(body);
  return reply;
}

namespace {

std::string_view cut(std::string_view text) {
  text = text.substr(0, kMaxParameterBytes);
  return text.substr(0, text.find('\0'));
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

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

std::string_view queryOf(std::string_view target) {
  const size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

Reply forbidden(std::string message) {
  return textReply(403, kLatin1Text, std::move(message));
}

// Reads that need a session must not come from another site's page either: a
// browser names that page's site in Origin, which then differs from Host.
bool crossSite(const RequestView& request) {
  return request.origin && !originMatchesHost(*request.origin, request.host.value_or(""));
}

Reply endpointReply(std::string body) {
  return textReply(200, kLatin1Html, std::move(body));
}

bool hasSession(const RequestView& request, WebContext& context) {
  refreshPassword(context);  // a new password ends the sessions first
  return context.sessions.touch(cookieValue(request.cookie, kSessionCookie), context.clock());
}

Reply needsLogin() {
  return forbidden("Forbidden: enter the password first (or again, after 30 minutes idle)");
}

Reply postOnly() {
  Reply reply = textReply(405, kLatin1Text, "Use POST for this request");
  reply.extraHeaders.emplace_back("Allow", "POST");
  return reply;
}

// What a login or a change must show besides its method: a browser's word that
// our own page sent it (an image or a form elsewhere, even on another port of
// this host, cannot give it). Empty when it may go on.
std::optional<Reply> refusedAsForeign(const RequestView& request) {
  if (fromOwnPage(request.origin, request.secFetchSite, request.host.value_or(""))) return {};
  return forbidden("Forbidden: the request does not come from this site's own page");
}

// A change needs the session's write token besides its cookie: a server that
// saw the cookie, or a page that makes the browser send it, has no token.
std::optional<Reply> refusedWrite(const RequestView& request, WebContext& context) {
  if (auto refused = refusedAsForeign(request)) return refused;
  if (!hasSession(request, context)) return needsLogin();
  if (!context.sessions.allowsWrite(cookieValue(request.cookie, kSessionCookie), request.zolToken,
                                    context.clock())) {
    return forbidden("Forbidden: the change lacks this session's token; enter the password again");
  }
  return {};
}

Reply routeEndpoint(std::string_view document, std::string_view method, std::string_view parameters,
                    const RequestView& request, WebContext& context) {
  if (document == "/get_temp_hum.cgi") return endpointReply(liveReply(context.state.record()));
  if (document == "/get_init_temp_data.cgi")
    return endpointReply(settingsReply(context.state.record()));
  if (document == "/password.cgi") {
    if (auto refused = refusedAsForeign(request)) return std::move(*refused);
    return passwordEndpoint(parameters, request, context);
  }
  if (document == "/setpassword.cgi") {
    // Anything but POST is answered 405 by the endpoint itself.
    if (method == "POST") {
      if (auto refused = refusedWrite(request, context)) return std::move(*refused);
    }
    return passwordChangeEndpoint(method, request, context);
  }
  if (document == "/password_state.cgi") return passwordStateEndpoint(context);
  if (document == "/setdata.cgi") {
    if (auto refused = refusedWrite(request, context)) return std::move(*refused);
    Reply reply = setDataEndpoint(parameters, context.state);
    if (reply.status == 200) reply.contentType = kLatin1Html;
    return reply;
  }
  if (document == "/setdisplay.cgi") {
    if (auto refused = refusedWrite(request, context)) return std::move(*refused);
    Reply reply = setDisplayEndpoint(formValue(parameters, "set"), formValue(parameters, "key"),
                                     formValue(parameters, "value"), context.state);
    if (reply.status == 200) reply.contentType = kLatin1Html;
    return reply;
  }
  if (document == "/display_sets.cgi" || document == "/writes.cgi") {
    if (crossSite(request)) return forbidden("Forbidden: the request comes from another site");
    if (!hasSession(request, context)) return needsLogin();
    Reply reply = document == "/writes.cgi"
                      ? writesEndpoint(parameters, context.state)
                      : endpointReply(displaySetsReply(context.state.record()));
    reply.extraHeaders.emplace_back("Cache-Control", "no-store");
    return reply;
  }
  if (document == "/status.cgi") return endpointReply(statusReply(context.state.status()));
  if (document == "/history.cgi" && context.history) {
    return historyEndpoint(parameters, *context.history, unixMsNow());
  }
  if (document == "/traffic.cgi" && context.health && context.trace) {
    return trafficEndpoint(parameters, *context.health, *context.trace);
  }
  if (document == "/traffic_reset.cgi" && context.health) {
    if (auto refused = refusedWrite(request, context)) return std::move(*refused);
    return trafficResetEndpoint(*context.health);
  }
  if (document == "/fields.cgi") return endpointReply(fieldsReply());
  if (context.console && isConsoleDocument(document)) {
    // The console's changes are its POSTs; its GETs only read.
    if (method == "POST") {
      if (auto refused = refusedWrite(request, context)) return std::move(*refused);
    } else {
      if (crossSite(request)) return forbidden("Forbidden: the request comes from another site");
      if (!hasSession(request, context)) return needsLogin();
    }
    return consoleEndpoint(document, method, parameters, *context.console);
  }
  if (context.transfer && isParameterDocument(document)) {
    // The file comes whole in the body, not as a parameter text.
    if (method == "POST") {
      if (auto refused = refusedWrite(request, context)) return std::move(*refused);
    } else {
      if (crossSite(request)) return forbidden("Forbidden: the request comes from another site");
      if (!hasSession(request, context)) return needsLogin();
    }
    return parameterEndpoint(document, method, request.body, *context.transfer);
  }
  return textReply(404, kLatin1Html, "404 Not Found");
}

}  // namespace

std::string documentOf(std::string_view target) {
  return std::string(cut(percentDecode(pathOf(target))));
}

std::string parameterTextOf(std::string_view method, const RequestView& request) {
  const std::string_view form = isFormBody(request.contentType) ? request.body : std::string_view{};
  if (method != "GET") return std::string(cut(form));
  const std::string_view query = queryOf(request.target);
  if (form.empty()) return std::string(cut(query));
  if (query.empty()) return std::string(cut(form));
  std::string joined;
  joined.reserve(std::min(form.size(), kMaxParameterBytes) + 1 +
                 std::min(query.size(), kMaxParameterBytes));
  joined.append(form.substr(0, kMaxParameterBytes))
      .append("&")
      .append(query.substr(0, kMaxParameterBytes));
  return std::string(cut(joined));
}

Reply handleRequest(const RequestView& request, WebContext& context) {
  if (!request.host || !hostAllowed(*request.host, context.machineName)) {
    return forbidden(
        "Forbidden: address this server by its IP address, localhost or its machine name");
  }
  std::string method(request.method);
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  if (method == "HEAD") {
    Reply reply = textReply(400, kLatin1Html, "400 Bad Request");
    reply.omitBody = true;
    return reply;
  }
  const std::string document = documentOf(request.target);
  // A link or an image elsewhere can make a browser send a GET, never a POST
  // with this site's Origin.
  if (method != "POST" && (document == "/password.cgi" || document == "/setdata.cgi" ||
                           document == "/setdisplay.cgi" || document == "/traffic_reset.cgi")) {
    return postOnly();
  }
  if (method != "GET" && method != "POST") return Reply{};

  const bool isCgi = document.find(".cgi") != std::string::npos;
  if (isCgi) {
    return routeEndpoint(document, method, parameterTextOf(method, request), request, context);
  }
  if (method == "POST") return Reply{};
  if (document == "/metrics" && context.metrics) {
    std::optional<LineHealth::Snapshot> line;
    if (context.health) line = context.health->snapshot();
    return textReply(200, kMetricsContentType,
                     metricsReply(context.state.record(), context.state.status(),
                                  line ? &*line : nullptr, *context.httpFigures, processFigures()));
  }
  return staticFile(context.webFolder, document);
}

}  // namespace zol
