// The escaping QSettings(IniFormat) applies to keys and values, both ways.
// Text is UTF-8 here; QSettings' UTF-16 escapes become UTF-8 characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zol {

// Keys and section names: letters, digits, '_', '-' and '.' stay, any other
// character is "%XX" or "%UXXXX".
std::string iniEscapedKey(std::string_view key);
std::string iniUnescapedKey(std::string_view key);

// Values: C escapes for control characters, '"' and '\', quotes around a
// value with ';', ',' or '=' or with a space at either end.
std::string iniEscapedValue(std::string_view value);
// Quotes and escapes resolved; unquoted commas split a list, so this gives
// one item or several.
std::vector<std::string> iniUnescapedValue(std::string_view value);

}  // namespace zol
