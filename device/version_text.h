// The device's version text: firmware on the first line, model on the next.
#pragma once

#include <string>

namespace zol {

struct VersionParts {
  std::string firmware;
  std::string model;
};

// Splits at the first carriage return and skips the one character after it
// (the line feed). Without a carriage return the whole text is the firmware.
VersionParts splitVersionText(const std::string& text);

}  // namespace zol
