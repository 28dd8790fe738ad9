// How long and how large a request may be, how long its reply may take, and
// how many connections the server holds.
#pragma once

#include <chrono>
#include <cstddef>

namespace zol {

struct ConnectionLimits {
  // The request line and headers (and the TLS handshake before them) must
  // arrive within this time from accept, so that idle and slow connections
  // are cut early.
  std::chrono::milliseconds headDeadline{1000};
  std::chrono::milliseconds readDeadline{5000};  // the whole request, from accept
  // The whole reply; a chunked one instead may go this long without a byte sent.
  std::chrono::milliseconds writeDeadline{10000};
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024;
  // Connections held at once, those being answered included.
  size_t maxConnections = 256;
  // Connections from one address whose request has not arrived.
  size_t maxWaitingPerAddress = 32;
};

}  // namespace zol
