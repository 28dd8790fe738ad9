// "/password.cgi": checks the site password and, on a yes, opens a session:
// its cookie and the write token in the reply let the page change settings.
// While no password is stored, only this machine may log in, with the default
// one. Each try passes the login guard (web/login_guard.h) first.
#pragma once

#include <string_view>

#include "web/request.h"
#include "web/request_handler.h"

namespace zol {

// The yes reply is {"pswAnswer":"yes","token":"<the session's write token>"}.
inline constexpr std::string_view kPasswordNo = R"({"pswAnswer":"no"})";

// The candidate password: the text after the first "psw:" up to the next "&"
// or the end; empty (and `found` false) when there is no "psw:".
std::string_view passwordCandidate(std::string_view parameters, bool& found);

// Takes up a hash stored since the last look; a new one ends every session.
void refreshPassword(WebContext& context);

Reply passwordEndpoint(std::string_view parameters, const RequestView& request,
                       WebContext& context);

}  // namespace zol
