// "/password.cgi": checks the site password and, on a yes, opens a session:
// its cookie and the write token in the reply let the page change settings.
// While no password is stored, only this machine may log in, with the default
// one. Each try passes the login guard (auth/login_guard.h) first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "web/request_handler.h"

namespace zol {

// The yes reply is {"pswAnswer":"yes","token":"<the session's write token>"}.
inline constexpr std::string_view kPasswordNo = R"({"pswAnswer":"no"})";

// The candidate password: the text after the first "psw:" up to the next "&"
// or the end; empty (and `found` false) when there is no "psw:".
std::string_view passwordCandidate(std::string_view parameters, bool& found);

// Takes up a hash stored since the last look; a new one ends every session.
void refreshPassword(WebContext& context);

// Checks `candidate` (`found` false: none was sent) as a login does: the
// default password only from this machine while none is stored, the
// address's wait after wrong ones, one check at a time. Empty when it is the
// password; else the refusal: 403, 429 or 503, or `wrong` for a wrong or
// missing one, which counts towards the address's wait.
std::optional<Reply> refusedPassword(bool found, const std::string& candidate,
                                     const RequestView& request, WebContext& context, Reply wrong);

Reply passwordEndpoint(std::string_view parameters, const RequestView& request,
                       WebContext& context);

}  // namespace zol
