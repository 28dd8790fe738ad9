// How long and how large a request may be, and how long its reply may take.
#pragma once

#include <chrono>
#include <cstddef>

namespace zol {

struct ConnectionLimits {
  // The request line and headers must arrive within this time from accept,
  // so that idle and slow connections are cut early.
  std::chrono::milliseconds headDeadline{1000};
  std::chrono::milliseconds readDeadline{5000};    // the whole request, from accept
  std::chrono::milliseconds writeDeadline{10000};  // the whole reply
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024;
};

}  // namespace zol
