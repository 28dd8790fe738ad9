// The site's password change:
//   "/setpassword.cgi" (POST, with a session and its write token; body
//   "oldpsw:<current password>&newpsw:<new password>&again:<new password>",
//   sent as typed like the login's "psw:") checks the current password as a
//   login does (the same waits, one check at a time), stores the new one's
//   hash through the settings file, ends every session and opens a new one
//   for the changer, whose write token the reply carries:
//   {"passwordChanged":true,"token":"..."};
//   "/password_state.cgi" tells whether the default password is still in use,
//   {"defaultPassword":true}, for the site's warning.
#pragma once

#include <string_view>

#include "http/request.h"
#include "web/request_handler.h"

namespace zol {

// The routes table has checked the method, the origin and the session.
Reply passwordChangeEndpoint(std::string_view method, const RequestView& request,
                             WebContext& context);

Reply passwordStateEndpoint(WebContext& context);

}  // namespace zol
