#include "tools/line_writer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace zol::sim {

std::chrono::microseconds byteTime(int32_t baudRate) {
  return std::chrono::microseconds(11'000'000LL / std::max<int32_t>(baudRate, 1));
}

Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0) close(fd_);
}

void Waker::wake() const {
  const uint64_t one = 1;
  [[maybe_unused]] const auto n = write(fd_, &one, sizeof one);
}

void Waker::drain() const {
  uint64_t count;
  [[maybe_unused]] const auto n = read(fd_, &count, sizeof count);
}

bool Waker::pending() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool Waker::waitUntil(Clock::time_point until) const {
  for (;;) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return !pending();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
    pollfd p{fd_, POLLIN, 0};
    if (ppoll(&p, 1, &timeout, nullptr) > 0) return false;
  }
}

std::optional<SentReply> sendReply(int fd, const std::vector<uint8_t>& bytes,
                                   Clock::time_point notBefore, bool paced, int32_t baudRate,
                                   const Waker& waker) {
  // Taken before the last byte goes out: the master cannot have answered it yet.
  const auto beforeLastByte = [fd] {
    int waiting = 0;
    return SentReply{Clock::now(), ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0};
  };
  if (!waker.waitUntil(notBefore)) return std::nullopt;
  if (!paced) {
    const SentReply sent = beforeLastByte();
    // A full queue means nobody listens: the bytes are lost, as on a real line.
    [[maybe_unused]] const auto n = write(fd, bytes.data(), bytes.size());
    return sent;
  }
  // Each byte reaches the other end when its last bit has: one character
  // time after the one before it.
  const auto perByte = byteTime(baudRate);
  const Clock::time_point start = Clock::now();
  std::optional<SentReply> sent;
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (!waker.waitUntil(start + perByte * static_cast<int>(k + 1))) return std::nullopt;
    if (k + 1 == bytes.size()) sent = beforeLastByte();
    if (write(fd, &bytes[k], 1) != 1) return std::nullopt;
  }
  return sent;
}

}  // namespace zol::sim
