// The request handler: a plain function from a request to a reply. Routing:
//   - every request whose Host is not this machine: 403;
//   - GET: a document containing ".cgi" goes to the endpoints, "/metrics" to the
//     metrics, any other to the files;
//   - POST: ".cgi" to the endpoints, any other document 200 with no body;
//   - HEAD: 400 "400 Bad Request", announced but not sent;
//   - any other method: 200 with no body.
// "/password.cgi", "/setdata.cgi", "/setdisplay.cgi" and "/traffic_reset.cgi" take POST only (405
// otherwise, HEAD aside), and only from this site's own page (Origin or Sec-Fetch-Site, 403
// otherwise); a change ("/setdata.cgi", "/setdisplay.cgi", "/traffic_reset.cgi", a console POST, a
// parameter file's check or apply) also needs the session's cookie and its write token in
// X-ZOL-Token (403 otherwise); the console's, the parameter files', "/display_sets.cgi" and
// "/writes.cgi" reads need the cookie. The document (decoded path) and the parameter
// text are cut to 199 bytes and end at a zero byte before any test is made on them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/device_state.h"
#include "device/line_health.h"
#include "link/frame_trace.h"
#include "params/transfer.h"
#include "settings/password_file.h"
#include "web/console.h"
#include "web/history_endpoint.h"
#include "web/http_figures.h"
#include "web/login_guard.h"
#include "web/request.h"
#include "web/sessions.h"
#include "web/site_password.h"

namespace zol {

struct WebContext {
  DeviceState& state;
  std::filesystem::path webFolder;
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

// The request's path, percent-decoded, cut and ended as the router sees it.
std::string documentOf(std::string_view target);
// The parameter text for an upper-cased method (GET: form body "&" raw query;
// POST: the form body only).
std::string parameterTextOf(std::string_view method, const RequestView& request);

Reply handleRequest(const RequestView& request, WebContext& context);

}  // namespace zol
