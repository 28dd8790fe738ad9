/*
 * Records which of the fixed line keys a restore may write, one bit per kLineKeys entry, and
 * parses a comma-separated list of them.
 */
#include "params/line_keys.h"

#include <algorithm>

namespace zol {
namespace {

// The key's position in kLineKeys, or kLineKeys.size() when it is not there; callers test against
// that size.
size_t indexOf(std::string_view key) {
  return static_cast<size_t>(std::find(kLineKeys.begin(), kLineKeys.end(), key) -
                             kLineKeys.begin());
}

}  // namespace

bool isLineKey(std::string_view key) {
  return indexOf(key) < kLineKeys.size();
}

LineKeys LineKeys::all() {
  LineKeys keys;
  keys.included_.set();
  return keys;
}

bool LineKeys::include(std::string_view key) {
  const size_t index = indexOf(key);
  if (index >= kLineKeys.size()) return false;
  included_.set(index);
  return true;
}

bool LineKeys::includes(std::string_view key) const {
  const size_t index = indexOf(key);
  return index < kLineKeys.size() && included_.test(index);
}

bool parseLineKeys(std::string_view names, LineKeys& keys, std::string& error) {
  while (!names.empty()) {
    const size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    // Keys included before the first bad name stay in `keys`. An empty name, as between two
    // commas, is refused, while a trailing comma just ends the loop.
    if (!keys.include(name)) {
      // The bad name is cut to 40 characters in the message.
      error = "\"" + std::string(name.substr(0, 40)) + "\" is not one of the line's keys (";
      for (size_t k = 0; k < kLineKeys.size(); ++k) {
        error += (k ? ", " : "") + std::string(kLineKeys[k]);
      }
      error += ")";
      return false;
    }
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace zol
