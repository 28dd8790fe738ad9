// Applies the four line parameters of a serial port through termios2, the
// only route to rates without a B-constant (14400). Kept apart from
// <termios.h>, whose definitions clash with <asm/termbits.h>.
#pragma once

#include <cstdint>

#include "link/transport.h"

namespace zol {

// Raw 8-bit mode, receiver on, modem lines ignored, no flow control, and the
// given rate, parity, stop bits and data bits. False when a value is out of
// range or the driver refuses the setting.
bool applyLineParameters(int fd, const LineParameters& line, bool pseudoTerminal);

}  // namespace zol
