// Asks the program's own site whether it answers, the way a browser would:
// the whole request path is exercised without knowing how it is served.
#pragma once

#include <chrono>
#include <cstdint>

namespace zol {

// True when "GET /status.cgi" on 127.0.0.1:`port` is answered whole, with a
// status below 500, and the connection closed within `deadline`.
bool statusAnswers(uint16_t port, std::chrono::milliseconds deadline);

}  // namespace zol
