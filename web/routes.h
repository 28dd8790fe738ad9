// The site's documents in one table: a row per document with who may use it
// by GET and by POST (auth/route_access.h) and the handler that answers it.
// The request handler finds the row, applies its access and only then calls
// the handler, so a new document is one row, one handler and its test.
#pragma once

#include <string_view>

#include "auth/route_access.h"
#include "http/request.h"
#include "web/request_handler.h"

namespace zol {

// What a handler is given: `method` is "GET" or "POST", `parameters` the
// parameter text (parameterTextOf).
struct RouteCall {
  std::string_view document;
  std::string_view method;
  std::string_view parameters;
  const RequestView& request;
  WebContext& context;
};

enum class Body {
  kForm,       // percent-encoded parameters
  kTypedText,  // a text sent as typed ("psw:<password>"): "%00" is three characters
  kFile,       // a file, read whole by the endpoint: no parameters
};

enum class Pace {
  kAtOnce,  // a copy under the device's lock or a small file: answered where it was read
  kWorker,
};

struct Route {
  std::string_view document;
  Access onGet;  // kNotAllowed: POST only, and any other method gets 405 too
  Access onPost;
  // False when this server does not serve the document (404); nullptr: always.
  bool (*served)(const WebContext&);
  Reply (*handle)(const RouteCall&);
  // What a form body holds (the query is always a percent-encoded form).
  Body body = Body::kForm;
  // kWorker: the handler may wait (a password hash, the disk, the ports of the
  // machine), so it runs on a worker and the other connections go on meanwhile.
  Pace pace = Pace::kAtOnce;
};

// The row of `document`; nullptr when no row names it.
const Route* findRoute(std::string_view document);

// Whether a request for `target` is answered on the thread that read it:
// every one but those whose row says kWorker (files and "/metrics" included).
bool answeredAtOnce(std::string_view target);

}  // namespace zol
