/*
 * Builds request frames and checks version replies using the link library's CRC routines, and
 * talks to the simulated line through a raw, non-blocking descriptor. transact is just send then
 * receive, so a reply is matched to its request only by arrival order and the expected length.
 */
#include "line_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "link/crc.h"

namespace zol::sim::test {

Bytes modbusRequest(uint8_t slaveId, uint8_t function, uint16_t address, uint16_t word) {
  Bytes frame{slaveId,
              function,
              static_cast<uint8_t>(address >> 8),
              static_cast<uint8_t>(address & 0xFF),
              static_cast<uint8_t>(word >> 8),
              static_cast<uint8_t>(word & 0xFF)};
  const uint16_t crc = Crc16(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  return frame;
}

Bytes versionRequest(uint8_t slaveId) {
  Bytes frame{0x01, static_cast<uint8_t>(0x80 | slaveId), 0x8E, 0x04};
  const uint8_t check = CrcArcByte(frame.data(), frame.size(), 1);
  // The check byte is split into halves, each with the high bit set. For example, 0x3A is sent as
  // 0x83 then 0x8A, so neither byte is zero.
  frame.push_back(static_cast<uint8_t>(0x80 | check >> 4));
  frame.push_back(static_cast<uint8_t>(0x80 | (check & 0x0F)));
  return frame;
}

bool versionCheckFits(const Bytes& reply) {
  if (reply.size() < 6) return false;
  Bytes copy = reply;
  const size_t n = copy.size();
  // Puts the check byte back together from the low halves of the last two bytes, in the
  // second-to-last slot. It then runs CrcArcByte with 0 as its third argument over the bytes up to
  // and including that slot, and a result of 0 means the check fits.
  copy[n - 2] = static_cast<uint8_t>(copy[n - 2] << 4 | (copy[n - 1] & 0x0F));
  return CrcArcByte(copy.data(), n - 1, 0) == 0;
}

LineClient::LineClient(const std::string& path) {
  // O_NOCTTY stops the pseudo-terminal from becoming the controlling terminal. O_NONBLOCK makes
  // reads return at once, so waiting is left to poll.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  termios tio{};
  tcgetattr(fd_, &tio);
  // Raw mode passes bytes such as 0x0D or 0x03 unchanged, instead of translating them or treating
  // them as control characters.
  cfmakeraw(&tio);
  tcsetattr(fd_, TCSANOW, &tio);
}

LineClient::~LineClient() {
  if (fd_ >= 0) ::close(fd_);
}

void LineClient::send(const Bytes& bytes) {
  // A short or failed write is not reported, and it shows up as a reply that is too short.
  [[maybe_unused]] const auto n = ::write(fd_, bytes.data(), bytes.size());
}

Bytes LineClient::receive(size_t count, milliseconds timeout) {
  Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < count) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) break;
    pollfd p{fd_, POLLIN, 0};
    // The +1 keeps poll waiting about a millisecond when the time left rounds down to 0.
    if (poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    uint8_t buffer[256];
    // Reading no more than is still missing leaves the bytes of a following reply in the
    // descriptor for the next receive.
    const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

Bytes LineClient::transact(const Bytes& request, size_t replyLength) {
  send(request);
  return receive(replyLength);
}

}  // namespace zol::sim::test
