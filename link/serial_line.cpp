#include "link/serial_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace zol {
namespace {

struct StandardRate {
  int32_t rate;
  unsigned code;
};

// Rates with a B-constant go through it, as every driver knows those; the
// rest (14400 among them) take BOTHER with the rate in c_ospeed.
constexpr StandardRate kStandardRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

constexpr unsigned kFramingBits = CSIZE | PARENB | PARODD | CSTOPB;

bool framingBits(const LineParameters& line, unsigned& bits) {
  switch (line.dataBits) {
    case 5:
      bits = CS5;
      break;
    case 6:
      bits = CS6;
      break;
    case 7:
      bits = CS7;
      break;
    case 8:
      bits = CS8;
      break;
    default:
      return false;
  }
  switch (line.parityCode) {
    case 0:
      break;
    case 1:
      bits |= PARENB | PARODD;
      break;
    case 2:
      bits |= PARENB;
      break;
    default:
      return false;
  }
  switch (line.stopBitsCode) {
    case 0:
      break;
    // POSIX has no one and a half stop bits. Two is the sound stand-in: a
    // receiver takes any stop period at least as long as the one it expects.
    case 1:
    case 2:
      bits |= CSTOPB;
      break;
    default:
      return false;
  }
  return true;
}

void setRate(termios2& t, int32_t rate) {
  unsigned code = BOTHER;
  for (const StandardRate& standard : kStandardRates) {
    if (standard.rate == rate) code = standard.code;
  }
  // Input rate bits 0 mean "same as output".
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= code;
  t.c_ispeed = static_cast<speed_t>(rate);
  t.c_ospeed = static_cast<speed_t>(rate);
}

// cfmakeraw(), spelled out for termios2.
void makeRaw(termios2& t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~CRTSCTS;
  t.c_cflag |= CLOCAL | CREAD;
  // With VMIN 1 a non-blocking read of an empty queue gives EAGAIN, so a
  // read of 0 bytes means the line hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

bool isRaw(const termios2& t) {
  return (t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 && (t.c_oflag & OPOST) == 0 &&
         (t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP)) == 0 &&
         (t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD) && (t.c_cflag & CRTSCTS) == 0;
}

}  // namespace

bool applyLineParameters(int fd, const LineParameters& line, bool pseudoTerminal) {
  unsigned framing = 0;
  if (line.baudRate <= 0 || !framingBits(line, framing)) return false;

  termios2 wanted{};
  if (ioctl(fd, TCGETS2, &wanted) != 0) return false;
  makeRaw(wanted);
  wanted.c_cflag = (wanted.c_cflag & ~kFramingBits) | framing;
  setRate(wanted, line.baudRate);
  if (ioctl(fd, TCSETS2, &wanted) == 0) return true;
  if (errno != EINVAL || !pseudoTerminal) return false;

  // A pseudo-terminal has no framing: it forces 8 data bits, drops parity,
  // and refuses a change that consists only of those. What matters on it is
  // that raw mode and the rate are in place.
  termios2 kept{};
  if (ioctl(fd, TCGETS2, &kept) != 0) return false;
  return isRaw(kept) && kept.c_ospeed == wanted.c_ospeed;
}

}  // namespace zol
