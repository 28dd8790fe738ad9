// One connection, one request: read it within a deadline, answer through the
// request handler, close.
#pragma once

#include <chrono>
#include <cstddef>

#include "web/io_runner.h"
#include "web/request_handler.h"

namespace zol {

struct ConnectionLimits {
  std::chrono::milliseconds readDeadline{5000};    // for the whole request
  std::chrono::milliseconds writeDeadline{10000};  // for the whole reply
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024;
};

// Serves the connected socket `fd` (an AF_INET or AF_INET6 stream socket; the
// call owns and closes it) on `runner`'s io_context.
void serveConnection(IoRunner& runner, int fd, bool ipv6, WebContext& context,
                     const ConnectionLimits& limits);

}  // namespace zol
