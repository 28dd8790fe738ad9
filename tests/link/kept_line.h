// What a port's driver kept of the line settings, read back through termios2
// (apart from <termios.h>, which clashes with <asm/termbits.h>).
#pragma once

namespace zol::test {

struct KeptLine {
  unsigned baudRate = 0;
  bool twoStopBits = false;
  bool oddParity = false;
  bool raw = false;
};

KeptLine keptLine(int fd);

}  // namespace zol::test
