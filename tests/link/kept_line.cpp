/*
 * Reads a port's termios2 settings back into a KeptLine; if the TCGETS2 ioctl fails, every field
 * keeps its default.
 */
#include "tests/link/kept_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace zol::test {

KeptLine keptLine(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return {};
  KeptLine kept;
  kept.baudRate = t.c_ospeed;
  kept.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  kept.oddParity = (t.c_cflag & PARODD) != 0;
  // Raw means canonical input, echo, signals and output processing are all off.
  kept.raw = (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_oflag & OPOST) == 0;
  return kept;
}

}  // namespace zol::test
