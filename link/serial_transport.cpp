// The termios serial port behind the link's transport seam.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

#include "link/serial_line.h"
#include "link/transport.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;

// Unix98 pseudo-terminal slaves (/dev/pts/N) use majors 136 to 143.
bool isPseudoTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned major = ::major(st.st_rdev);
  return major >= 136 && major <= 143;
}

// Errors by which the kernel says the device itself is gone (a USB adapter
// pulled out, a pseudo-terminal whose other side closed).
bool meansVanished(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

class SerialTransport final : public Transport {
 public:
  ~SerialTransport() override { close(); }

  OpenResult open(const std::string& name, const LineParameters& line) override {
    close();
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OpenResult::kMissingOrInUse;
    // flock stops a second opener of ours even as root, whom TIOCEXCL lets through.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return OpenResult::kMissingOrInUse;
    }
    if (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0 ||
        !applyLineParameters(fd, line, isPseudoTerminal(fd))) {
      // Released at once: callers take any failed open to mean no port is open.
      ::close(fd);
      return OpenResult::kCannotConfigure;
    }
    fd_ = fd;
    name_ = name;
    return OpenResult::kOk;
  }

  void close() override {
    if (fd_ < 0) return;
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also drops the flock
    fd_ = -1;
  }

  bool isOpen() const override { return fd_ >= 0; }

  IoStatus write(const uint8_t* bytes, size_t count, std::chrono::milliseconds timeout) override {
    if (fd_ < 0) return IoStatus::kNotOpen;
    const Clock::time_point deadline = Clock::now() + timeout;
    size_t sent = 0;
    while (sent < count) {
      const ssize_t n = ::write(fd_, bytes + sent, count - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN)
        return meansVanished(errno) ? IoStatus::kVanished : IoStatus::kFailed;
      const IoStatus ready = waitFor(POLLOUT, deadline);
      if (ready != IoStatus::kOk) return ready;
    }
    return IoStatus::kOk;
  }

  IoStatus read(uint8_t* buffer, size_t count, size_t& got, Clock::time_point deadline) override {
    got = 0;
    return readUntil(buffer, count, got, std::nullopt, deadline);
  }

  IoStatus readWithin(uint8_t* buffer, size_t count, size_t& got, std::chrono::milliseconds gap,
                      Clock::time_point deadline) override {
    got = 0;
    return readUntil(buffer, count, got, gap, deadline);
  }

  void discardInput() override {
    if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
  }

 private:
  // Reads until `count` bytes have come, the deadline has passed, or - once
  // a byte has come - the line has been silent for `gap`.
  IoStatus readUntil(uint8_t* buffer, size_t count, size_t& got,
                     std::optional<std::chrono::milliseconds> gap, Clock::time_point deadline) {
    if (fd_ < 0) return IoStatus::kNotOpen;
    while (got < count) {
      const ssize_t n = ::read(fd_, buffer + got, count - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
        continue;
      }
      // A terminal reads 0 bytes only after a hang-up.
      if (n == 0) return IoStatus::kVanished;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return meansVanished(errno) ? IoStatus::kVanished : IoStatus::kFailed;
      Clock::time_point until = deadline;
      if (gap && got > 0) until = std::min(deadline, Clock::now() + *gap);
      const IoStatus ready = waitFor(POLLIN, until);
      if (ready == IoStatus::kTimeout && got > 0 && until < deadline) return IoStatus::kOk;
      if (ready != IoStatus::kOk) return ready;
    }
    return IoStatus::kOk;
  }

  IoStatus waitFor(short events, Clock::time_point until) {
    for (;;) {
      const auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) return timedOut();
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      pollfd p{fd_, events, 0};
      const int r = ppoll(&p, 1, &wait, nullptr);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return IoStatus::kFailed;
      if (r == 0) return timedOut();
      if (p.revents & events) return IoStatus::kOk;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return IoStatus::kVanished;
    }
  }

  // The line was silent; it may be silent because the port is gone.
  IoStatus timedOut() const {
    struct stat st {};
    return stat(name_.c_str(), &st) != 0 ? IoStatus::kVanished : IoStatus::kTimeout;
  }

  int fd_ = -1;
  std::string name_;
};

}  // namespace

std::unique_ptr<Transport> makeSerialTransport() {
  return std::make_unique<SerialTransport>();
}

}  // namespace zol
