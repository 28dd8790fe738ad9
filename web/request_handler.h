// The request handler: a plain function from a request to a reply. Routing:
//   - every request whose Host is not this machine: 403;
//   - HEAD: 400 "400 Bad Request", announced but not sent;
//   - a control character in a parameter (query or form body, as sent or
//     percent-encoded): 400;
//   - a document of the routes table (web/routes.h): its access for the
//     method, then its handler; a POST-only one answers any other method 405;
//   - any other method than GET and POST: 200 with no body;
//   - any other document containing ".cgi": 404; POST: 200 with no body;
//     GET: "/metrics" to the metrics, any other to the files.
// Every reply carries kContentSecurityPolicy. The document (decoded path) and
// the parameter text are cut to 199 bytes and end at a zero byte before any
// test is made on them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/login_guard.h"
#include "auth/route_access.h"
#include "auth/sessions.h"
#include "auth/site_password.h"
#include "device/device_state.h"
#include "device/line_health.h"
#include "http/http_figures.h"
#include "http/request.h"
#include "link/frame_trace.h"
#include "params/transfer.h"
#include "settings/device_name_book.h"
#include "settings/password_file.h"
#include "web/console.h"
#include "web/history_endpoint.h"
#include "web/site_folder.h"

namespace zol {

struct WebContext {
  DeviceState& state;
  SiteFolder webFolder;
  SitePassword password;  // made from the stored hash; empty: the default password
  SessionStore& sessions;
  std::string machineName;  // accepted in the Host header besides addresses and "localhost"
  std::function<SessionStore::Clock::time_point()> clock = [] {
    return SessionStore::Clock::now();
  };
  Console* console = nullptr;  // the site's console; none: its documents are not found
  // The site's parameter files; none: their documents are not found.
  ParameterTransfer* transfer = nullptr;
  // Where the hash is kept; none: `password` as it was made, and no changes from the site.
  PasswordFile* passwordFile = nullptr;
  std::shared_ptr<LoginGuard> loginGuard = std::make_shared<LoginGuard>();
  // "/metrics" is served; false: it is not found.
  bool metrics = true;
  std::shared_ptr<HttpFigures> httpFigures = std::make_shared<HttpFigures>();
  // The stored readings; none: "/history.cgi" is not found.
  std::optional<HistoryAccess> history{};
  // The devices' names; none: "/devices.cgi" shows none and "/device_name.cgi"
  // is not found.
  DeviceNameBook* deviceNames = nullptr;
  // The line's counters and frames; none: "/traffic.cgi" is not found.
  LineHealth* health = nullptr;
  const FrameTrace* trace = nullptr;
  // The ports this server listens on (the session cookie's name carries the
  // HTTP one); 0: none.
  uint16_t httpPort = 0;
  uint16_t httpsPort = 0;
  // Logins and changes over plain HTTP only from this machine.
  bool requireHttps = false;
};

inline constexpr size_t kMaxParameterBytes = 199;

// Only the site's own files may run scripts or styles in its pages (none
// inline), and no other page may frame them.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; frame-ancestors 'none'";

// The request's path, percent-decoded, cut and ended as the router sees it.
std::string documentOf(std::string_view target);
// The raw query of a request target, without its '?'; empty when none.
std::string_view queryOf(std::string_view target);
// The parameter text for an upper-cased method (GET: form body "&" raw query;
// POST: the form body only).
std::string parameterTextOf(std::string_view method, const RequestView& request);

// What the access checks read of `context`; it must outlive the scope.
AccessScope accessScopeOf(WebContext& context);

Reply handleRequest(const RequestView& request, WebContext& context);

}  // namespace zol
