// The site's password change:
//   "/setpassword.cgi" (POST, with a session; body "newpsw:<password>&again:<password>",
//   sent as typed like the login's "psw:") stores a new hash through the
//   settings file, ends every session and opens a new one for the changer,
//   whose write token the reply carries: {"passwordChanged":true,"token":"..."};
//   "/password_state.cgi" tells whether the default password is still in use,
//   {"defaultPassword":true}, for the site's warning.
#pragma once

#include <string_view>

#include "web/request.h"
#include "web/request_handler.h"

namespace zol {

// The caller has checked the origin and the session.
Reply passwordChangeEndpoint(std::string_view method, const RequestView& request,
                             WebContext& context);

Reply passwordStateEndpoint(WebContext& context);

}  // namespace zol
