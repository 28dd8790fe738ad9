/*
 * Splits the version reply into firmware and model; a reply ending in "\r" gets an empty model.
 */
#include "device/version_text.h"

namespace zol {

VersionParts splitVersionText(const std::string& text) {
  const size_t cr = text.find('\r');
  if (cr == std::string::npos) return {text, {}};
  return {text.substr(0, cr), cr + 2 <= text.size() ? text.substr(cr + 2) : std::string()};
}

}  // namespace zol
