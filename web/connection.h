// The worker's part of a connection: answer a request that has arrived whole
// (or an error reply for one that could not be read), then close.
#pragma once

#include "web/connection_limits.h"
#include "web/pending_request.h"
#include "web/request_handler.h"

namespace zol {

// Answers `request` through the request handler within the write deadline;
// the connection closes when `request` is destroyed. The server's stop event
// ends the write at once.
void serveRequest(PendingRequest& request, WebContext& context, const ConnectionLimits& limits);

}  // namespace zol
