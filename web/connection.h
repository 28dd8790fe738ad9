// One connection, one request: read it within a deadline, answer through the
// request handler, close.
#pragma once

#include <chrono>
#include <cstddef>

#include "web/request_handler.h"

namespace zol {

struct ConnectionLimits {
  std::chrono::milliseconds readDeadline{5000};    // for the whole request
  std::chrono::milliseconds writeDeadline{10000};  // for the whole reply
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024;
};

// Serves the connected socket `fd` (the call owns and closes it). `stopFd`
// becomes readable when the server stops, which ends the connection at once.
void serveConnection(int fd, int stopFd, WebContext& context, const ConnectionLimits& limits);

}  // namespace zol
