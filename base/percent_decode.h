// Percent-decoding of a request path. Boost 1.74 has no URL library (Boost.URL
// came later), so this small routine does it.
#pragma once

#include <string>
#include <string_view>

namespace zol {

// Each "%XX" with two hex digits becomes the byte XX; a "%" not followed by two
// hex digits stays as it is. "+" is not a space in a path and stays.
std::string percentDecode(std::string_view text);

}  // namespace zol
