// "/password.cgi": checks the site password and, on a yes, opens a session:
// its cookie and the write token in the reply let the page change settings.
#pragma once

#include <string_view>

#include "web/request.h"
#include "web/sessions.h"

namespace zol {

// The yes reply is {"pswAnswer":"yes","token":"<the session's write token>"}.
inline constexpr std::string_view kPasswordNo = R"({"pswAnswer":"no"})";

// The candidate password: the text after the first "psw:" up to the next "&"
// or the end; empty (and `found` false) when there is no "psw:".
std::string_view passwordCandidate(std::string_view parameters, bool& found);

Reply passwordEndpoint(std::string_view parameters, const std::string& passwordHash,
                       SessionStore& sessions, SessionStore::Clock::time_point now);

}  // namespace zol
