// The serial line as the serial parameters dialog shows it, and the choices
// it offers; the site's console offers the same ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/transport.h"

namespace zol {

inline constexpr std::array<int32_t, 9> kBaudChoices{1200,  2400,  4800,  9600,  14400,
                                                     19200, 38400, 57600, 115200};
inline constexpr std::array<const char*, 3> kParityNames{"None", "Odd", "Even"};
inline constexpr std::array<const char*, 3> kStopBitsNames{"1", "1,5", "2"};

// "baud,parity,data,stop" as the dialog's four lists would show the values:
// a baud rate it lacks shows as 9600, data bits other than 5 to 7 as 8, and a
// parity or stop-bits code outside 0 to 2 as an empty selection. For example
// "19200,Even,8,1" or "9600,None,7,1,5".
std::string serialLabel(const LineParameters& line);

// True when every value is one the dialog offers.
bool offeredByDialog(const LineParameters& line);

}  // namespace zol
