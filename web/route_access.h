// Who may use a document, as the routes table states it per method, and the
// session cookie that carries a login. The table applies these; no endpoint
// checks them by hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/request.h"
#include "web/request_handler.h"

namespace zol {

enum class Access {
  kNotAllowed,  // not by this method: 405 with "Allow: POST"
  kPublic,      // anyone whom the Host check lets in
  kSession,     // a live session, and no other site's page asking
  kLogin,       // our own page only (Origin or Sec-Fetch-Site), no session needed
  kChange,      // a session, its write token, and our own page
};

// Empty when `request` may go on to the document; else the refusal.
std::optional<Reply> refusedAccess(Access access, const RequestView& request, WebContext& context);

// The session cookie's name: "__Host-zol_session" over HTTPS (Secure, the
// whole host, no Domain); over HTTP "zol_session_<HTTP port>", so that two
// programs on one machine do not log each other out ("zol_session" while the
// port is not known). Cookies ignore ports and, without Secure, schemes: each
// scheme reads only its own name.
std::string sessionCookieName(bool secure, uint16_t httpPort);
// The session id the request's cookie names; empty without one.
std::string_view sessionIdOf(const RequestView& request, const WebContext& context);
// The Set-Cookie value that hands session `id` to the browser.
std::string sessionSetCookie(const RequestView& request, const WebContext& context,
                             std::string_view id);

}  // namespace zol
