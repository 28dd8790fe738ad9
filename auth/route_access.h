// Who may use a document, as the routes table states it per method, and the
// session cookie that carries a login. The table applies these; no endpoint
// checks them by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/sessions.h"
#include "auth/site_password.h"
#include "http/request.h"

namespace zol {
class PasswordFile;
}

namespace zol {

enum class Access {
  kNotAllowed,  // not by this method: 405 with "Allow: POST"
  kPublic,      // anyone whom the Host check lets in
  kSession,     // a live session, and no other site's page asking
  kLogin,       // our own page only (Origin or Sec-Fetch-Site), no session needed
  kChange,      // a session, its write token, and our own page
};

// What the checks read of the server, for one request.
struct AccessScope {
  SessionStore& sessions;
  SitePassword& password;      // a hash stored since the last look ends the sessions first
  PasswordFile* passwordFile;  // where it is stored; none: `password` as it was made
  const std::function<SessionStore::Clock::time_point()>& clock;
  uint16_t httpPort = 0;  // the session cookie's name carries it
  uint16_t httpsPort = 0;
  bool requireHttps = false;  // logins and changes over plain HTTP only from this machine
};

// Empty when `request` may go on to the document; else the refusal.
std::optional<Reply> refusedAccess(Access access, const RequestView& request,
                                   const AccessScope& scope);

// The session cookie's name: "__Host-zol_session" over HTTPS (Secure, the
// whole host, no Domain); over HTTP "zol_session_<HTTP port>", so that two
// programs on one machine do not log each other out ("zol_session" while the
// port is not known). Cookies ignore ports and, without Secure, schemes: each
// scheme reads only its own name.
std::string sessionCookieName(bool secure, uint16_t httpPort);
// The session id the request's cookie names; empty without one.
std::string_view sessionIdOf(const RequestView& request, uint16_t httpPort);
// The Set-Cookie value that hands session `id` to the browser.
std::string sessionSetCookie(const RequestView& request, uint16_t httpPort, std::string_view id);

}  // namespace zol
