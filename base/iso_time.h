// Times as ISO 8601 in UTC, the form every reply and file of ours uses:
// "2026-12-16T09:07:07Z", with 3 or 6 digits of the second when asked.
#pragma once

#include <cstdint>
#include <string>

namespace zol {

// `us`: microseconds since the epoch (before it too); `fractionDigits`: 0, 3 or 6.
void appendIsoTime(std::string& out, int64_t us, int fractionDigits);

}  // namespace zol
