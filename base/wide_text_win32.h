// UTF-8 text of the program and the UTF-16 text of the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace zol {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for a Windows error code, without the trailing line break.
std::string windowsErrorText(unsigned long code);

}  // namespace zol
