// "/password.cgi": checks the site password and, on a yes, opens a session
// whose cookie lets "/setdata.cgi" change settings.
#pragma once

#include <string_view>

#include "web/request.h"
#include "web/sessions.h"

namespace zol {

inline constexpr std::string_view kPasswordYes = R"({"pswAnswer":"yes"})";
inline constexpr std::string_view kPasswordNo = R"({"pswAnswer":"no"})";

// The candidate password: the text after the first "psw:" up to the next "&"
// or the end; empty (and `found` false) when there is no "psw:".
std::string_view passwordCandidate(std::string_view parameters, bool& found);

Reply passwordEndpoint(std::string_view parameters, const std::string& passwordHash,
                       SessionStore& sessions, SessionStore::Clock::time_point now);

}  // namespace zol
