#include "auth/route_access.h"

#include "auth/request_guard.h"
#include "http/peer_address.h"

namespace zol {
namespace {

Reply forbidden(std::string message) {
  return textReply(403, kLatin1Text, std::move(message));
}

bool hasSession(const RequestView& request, const AccessScope& scope) {
  // A new password ends the sessions first.
  refreshPassword(scope.passwordFile, scope.password, scope.sessions);
  return scope.sessions.touch(sessionIdOf(request, scope.httpPort), scope.clock());
}

// The Host header's name without its port: "[fe80::1]:8080" gives "[fe80::1]".
std::string_view hostName(std::string_view host) {
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) {
    return host;
  }
  return host.substr(0, colon);
}

// With requireHttps, a password or a change crosses the network only
// encrypted; this machine's own traffic never leaves it.
std::optional<Reply> refusedAsPlain(const RequestView& request, const AccessScope& scope) {
  if (!scope.requireHttps || request.secure || isLoopbackAddress(request.peer)) return {};
  std::string address = "https://" + std::string(hostName(request.host.value_or("")));
  if (scope.httpsPort != 0 && scope.httpsPort != 443) {
    address += ":" + std::to_string(scope.httpsPort);
  }
  return forbidden("Forbidden: logins and changes are taken only over HTTPS here; use " + address +
                   "/");
}

// What a login or a change must show besides its method: a browser's word that
// our own page sent it (an image or a form elsewhere, even on another port of
// this host, cannot give it).
std::optional<Reply> refusedAsForeign(const RequestView& request, const AccessScope& scope) {
  if (fromOwnPage(request.origin, request.secFetchSite, request.host.value_or(""),
                  scope.httpsPort)) {
    return {};
  }
  return forbidden("Forbidden: the request does not come from this site's own page");
}

Reply needsLogin() {
  return forbidden("Forbidden: enter the password first (or again, after 30 minutes idle)");
}

}  // namespace

std::optional<Reply> refusedAccess(Access access, const RequestView& request,
                                   const AccessScope& scope) {
  switch (access) {
    case Access::kNotAllowed: {
      Reply reply = textReply(405, kLatin1Text, "Use POST for this request");
      reply.extraHeaders.emplace_back("Allow", "POST");
      return reply;
    }
    case Access::kPublic:
      return {};
    case Access::kSession:
      // Reads that need a session must not come from another site's page
      // either: a browser names that page's site in Origin.
      if (request.origin &&
          !originMatchesHost(*request.origin, request.host.value_or(""), scope.httpsPort)) {
        return forbidden("Forbidden: the request comes from another site");
      }
      if (!hasSession(request, scope)) return needsLogin();
      return {};
    case Access::kLogin:
      if (auto refused = refusedAsPlain(request, scope)) return refused;
      return refusedAsForeign(request, scope);
    case Access::kChange:
      // A change needs the session's write token besides its cookie: a server
      // that saw the cookie, or a page that makes the browser send it, has no token.
      if (auto refused = refusedAsPlain(request, scope)) return refused;
      if (auto refused = refusedAsForeign(request, scope)) return refused;
      if (!hasSession(request, scope)) return needsLogin();
      if (!scope.sessions.allowsWrite(sessionIdOf(request, scope.httpPort), request.zolToken,
                                      scope.clock())) {
        return forbidden(
            "Forbidden: the change lacks this session's token; enter the password again");
      }
      return {};
  }
  return forbidden("Forbidden");
}

std::string sessionCookieName(bool secure, uint16_t httpPort) {
  if (secure) return "__Host-zol_session";
  return httpPort == 0 ? "zol_session" : "zol_session_" + std::to_string(httpPort);
}

std::string_view sessionIdOf(const RequestView& request, uint16_t httpPort) {
  return cookieValue(request.cookie, sessionCookieName(request.secure, httpPort));
}

std::string sessionSetCookie(const RequestView& request, uint16_t httpPort, std::string_view id) {
  std::string header = sessionCookieName(request.secure, httpPort) + "=" + std::string(id) +
                       "; HttpOnly; SameSite=Strict; Path=/";
  if (request.secure) header += "; Secure";
  return header;
}

}  // namespace zol
