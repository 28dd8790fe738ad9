// The site's console: what the window offers, for whoever has no window.
// The routes table (web/routes.h) keeps every document here behind a session,
// and the ones that change something POST only, with the write token.
//   GET  "/console.cgi"         the ports, the line, the search and the poll
//   GET  "/log.cgi?after=N"     log lines numbered above N
//   POST "/rescan.cgi"          scan the ports again
//   POST "/serial.cgi"          baud=..&parity=..&stopBits=..&dataBits=..
//   POST "/search.cgi"          port=NAME[&id=N]
//   POST "/start.cgi", "/stop.cgi"
#pragma once

#include <string_view>

#include "http/request.h"
#include "web/console.h"

namespace zol {

// `method` is "GET" or "POST"; `parameters` the router's parameter text.
Reply consoleEndpoint(std::string_view document, std::string_view method,
                      std::string_view parameters, Console& console);

// The value of `name` in "a=1&b=2", percent-decoded, '+' read as a space;
// empty when absent.
std::string formValue(std::string_view form, std::string_view name);

}  // namespace zol
