#include "tools/simulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "tools/demo_climate.h"
#include "tools/pty_port.h"
#include "tools/register_map.h"
#include "tools/request_framer.h"
#include "tools/rtu_slave.h"

namespace zol::sim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kDemoTick{500};
// Modbus RTU ends a frame after 3.5 quiet characters; a pseudo-terminal
// delivers in bursts, so never less than a couple of milliseconds.
constexpr microseconds kMinFrameGap{2000};
// While nobody holds the line (should not happen: the port keeps its slave
// open), wait this long before looking again instead of spinning.
constexpr milliseconds kHangUpRetry{10};
constexpr size_t kReceivedKept = size_t{1} << 20;

struct ExceptionRange {
  uint16_t first, last;
  uint8_t code;
};

struct Faults {
  bool silent = false;
  std::optional<ExceptionRange> exceptions;
  int corrupt = 0;
  int late = 0;
  milliseconds lateBy{0};
  int wrongFunction = 0;
};

enum class Command { kUnplug, kReplug };

// What one request makes the device send, decided under the lock and sent outside it.
struct Outgoing {
  std::vector<uint8_t> bytes;
  Clock::time_point notBefore;
  std::optional<ReceivedWrite> write;
};

uint8_t otherFunction(uint8_t function) {
  const uint8_t plain = function & 0x7F;
  const uint8_t swapped = plain == 3 ? 4 : plain == 4 ? 3 : 16;
  return static_cast<uint8_t>(swapped | (function & 0x80));
}

}  // namespace

struct Simulator::Impl {
  explicit Impl(SimulatorConfig c)
      : config(std::move(c)),
        registers(RegisterMap::deviceDefaults(config.slaveId)),
        demo(std::random_device{}()) {}

  SimulatorConfig config;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  RegisterMap registers;
  DemoClimate demo;
  std::vector<ReceivedWrite> writes;
  std::vector<uint8_t> received;
  size_t requests = 0;
  Faults faults;
  std::function<void(const ReceivedWrite&)> writeListener;
  std::string error;
  std::string path;

  // Commands for the serving thread, which alone touches the port while it runs.
  std::vector<Command> commands;
  uint64_t commandsIssued = 0;
  uint64_t commandsDone = 0;
  bool replugged = false;
  bool stopping = false;
  bool running = false;
  int wakeFd = -1;
  std::thread thread;

  // Serving thread only.
  PtyPort port;
  RequestFramer framer;

  microseconds byteTime() const {
    return microseconds(11'000'000LL / std::max<int32_t>(config.baudRate, 1));
  }
  microseconds frameGap() const { return std::max(kMinFrameGap, byteTime() * 7 / 2); }

  void wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = write(wakeFd, &one, sizeof one);
  }

  bool wakePending() const {
    pollfd p{wakeFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  // Waits until `until` unless a command or stop comes first (then false).
  bool waitUntil(Clock::time_point until) const {
    for (;;) {
      const auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) return !wakePending();
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                             static_cast<long>(ns % 1'000'000'000)};
      pollfd p{wakeFd, POLLIN, 0};
      if (ppoll(&p, 1, &timeout, nullptr) > 0) return false;
    }
  }

  void runCommands() {
    std::vector<Command> todo;
    {
      std::lock_guard lock(mutex);
      todo.swap(commands);
    }
    uint64_t eventCount;
    [[maybe_unused]] const auto n = read(wakeFd, &eventCount, sizeof eventCount);
    bool pluggedBack = port.pluggedIn();
    for (Command command : todo) {
      if (command == Command::kUnplug) {
        port.unplug();
        framer.lineIdle();
        pluggedBack = false;
      } else {
        std::string why;
        pluggedBack = port.plugIn(why);
        if (!pluggedBack) {
          std::lock_guard lock(mutex);
          error = why;
        }
      }
    }
    std::lock_guard lock(mutex);
    replugged = pluggedBack;
    commandsDone += todo.size();
    changed.notify_all();
  }

  std::optional<Outgoing> answer(const RequestFrame& frame) {
    std::lock_guard lock(mutex);
    const bool version = frame.bytes.size() == 6;
    if (version ? !versionRequestIsFor(frame.bytes, config.slaveId)
                : frame.bytes[0] != config.slaveId) {
      return std::nullopt;
    }
    ++requests;
    changed.notify_all();
    if (faults.silent) return std::nullopt;

    Outgoing out;
    if (version) {
      out.bytes = versionReply(config.slaveId, config.versionText);
    } else {
      const ModbusRequest request = parseModbusRequest(frame.bytes);
      const uint32_t last =
          request.function == 6 ? request.address : uint32_t{request.address} + request.word - 1;
      if (faults.exceptions &&
          (request.function == 3 || request.function == 4 || request.function == 6) &&
          request.address <= faults.exceptions->last && last >= faults.exceptions->first) {
        out.bytes = exceptionReply(request.slaveId, request.function, faults.exceptions->code);
      } else {
        SlaveAnswer answer = answerModbus(registers, request);
        out.bytes = std::move(answer.reply);
        if (answer.writtenValue) {
          out.write = ReceivedWrite{request.slaveId, request.address, *answer.writtenValue};
          writes.push_back(*out.write);
          changed.notify_all();
        }
      }
      if (faults.wrongFunction > 0) {
        --faults.wrongFunction;
        out.bytes[1] = otherFunction(out.bytes[1]);
        out.bytes.resize(out.bytes.size() - 2);
        appendCrc(out.bytes);
      }
    }
    if (faults.corrupt > 0) {
      --faults.corrupt;
      // Version replies keep the high bit of the check halves so no byte becomes zero.
      out.bytes.back() ^= version ? 0x0F : 0xFF;
    }

    // On a real line the request takes its wire time to arrive; a
    // pseudo-terminal delivers it at once, so the paced device waits it out.
    Clock::time_point requestEnd = frame.lastByteAt;
    if (config.paced) {
      requestEnd = std::max(requestEnd,
                            frame.firstByteAt + byteTime() * static_cast<int>(frame.bytes.size()));
    }
    out.notBefore = requestEnd + config.turnaround;
    if (faults.late > 0) {
      --faults.late;
      out.notBefore += faults.lateBy;
    }
    return out;
  }

  void send(const Outgoing& out) {
    if (!waitUntil(out.notBefore)) return;
    const int fd = port.masterFd();
    if (fd < 0) return;
    if (!config.paced) {
      // Nobody reading a full queue is a line nobody listens to: the bytes are lost.
      [[maybe_unused]] const auto n = write(fd, out.bytes.data(), out.bytes.size());
      return;
    }
    const Clock::time_point start = Clock::now();
    for (size_t k = 0; k < out.bytes.size(); ++k) {
      if (k > 0 && !waitUntil(start + byteTime() * static_cast<int>(k))) return;
      if (write(fd, &out.bytes[k], 1) != 1) return;
    }
    // The last byte is on the wire only after its own character time.
    waitUntil(start + byteTime() * static_cast<int>(out.bytes.size()));
  }

  void receive(Clock::time_point now) {
    uint8_t chunk[512];
    const ssize_t n = read(port.masterFd(), chunk, sizeof chunk);
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EINTR) waitUntil(now + kHangUpRetry);
      return;
    }
    {
      std::lock_guard lock(mutex);
      // A demo runs for hours: keep the recent bytes only.
      if (received.size() > kReceivedKept) {
        received.erase(received.begin(), received.begin() + kReceivedKept / 2);
      }
      received.insert(received.end(), chunk, chunk + n);
    }
    for (const RequestFrame& frame : framer.feed(chunk, static_cast<size_t>(n), now)) {
      std::optional<Outgoing> out = answer(frame);
      if (!out) continue;
      std::function<void(const ReceivedWrite&)> listener;
      if (out->write) {
        std::lock_guard lock(mutex);
        listener = writeListener;
      }
      if (listener) listener(*out->write);
      send(*out);
    }
  }

  void serve() {
    // Paced bytes need sub-millisecond wake-ups.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    Clock::time_point nextTick = Clock::now() + kDemoTick;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      const Clock::time_point now = Clock::now();
      if (config.demo && now >= nextTick) {
        std::lock_guard lock(mutex);
        demo.step(registers);
        nextTick = now + kDemoTick;
      }
      if (framer.hasPartialFrame() && now - framer.lastByteAt() >= frameGap()) framer.lineIdle();

      Clock::time_point until = now + std::chrono::seconds(1);
      if (config.demo) until = std::min(until, nextTick);
      if (framer.hasPartialFrame()) until = std::min(until, framer.lastByteAt() + frameGap());
      const auto ms = std::chrono::ceil<milliseconds>(std::max(until - now, Clock::duration{}));

      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {port.masterFd(), POLLIN, 0}};
      const int count = port.pluggedIn() ? 2 : 1;
      if (poll(fds, count, static_cast<int>(ms.count())) <= 0) continue;
      if (fds[0].revents & POLLIN) runCommands();
      if (count == 2 && port.pluggedIn() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        receive(Clock::now());
      }
    }
  }

  void issue(Command command) {
    std::unique_lock lock(mutex);
    // Before start and after stop there is no port to pull or plug.
    if (!running) {
      replugged = false;
      return;
    }
    commands.push_back(command);
    const uint64_t ticket = ++commandsIssued;
    wake();
    changed.wait(lock, [&] { return commandsDone >= ticket; });
  }
};

Simulator::Simulator(SimulatorConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Simulator::~Simulator() {
  stop();
}

bool Simulator::start() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->running) return true;
  if (impl_->config.slaveId == 0 || impl_->config.slaveId > 247) {
    impl_->error = "slave id must be 1 to 247";
    return false;
  }
  impl_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->wakeFd < 0) {
    impl_->error = "eventfd failed";
    return false;
  }
  std::string why;
  if (!impl_->port.create(why)) {
    impl_->error = why;
    close(impl_->wakeFd);
    impl_->wakeFd = -1;
    return false;
  }
  impl_->path = impl_->port.path();
  impl_->stopping = false;
  impl_->running = true;
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
  return true;
}

void Simulator::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->running) return;
    impl_->stopping = true;
    impl_->wake();
  }
  impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->running = false;
  impl_->port.destroy();
  close(impl_->wakeFd);
  impl_->wakeFd = -1;
}

std::string Simulator::lastError() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

std::string Simulator::portPath() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->path;
}

uint16_t Simulator::holdingRegister(uint16_t address) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registers.get(RegisterSpace::kHolding, address).value_or(0);
}

bool Simulator::setHoldingRegister(uint16_t address, uint16_t value) {
  std::lock_guard lock(impl_->mutex);
  return impl_->registers.set(RegisterSpace::kHolding, address, value);
}

uint16_t Simulator::inputRegister(uint16_t address) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registers.get(RegisterSpace::kInput, address).value_or(0);
}

bool Simulator::setInputRegister(uint16_t address, uint16_t value) {
  std::lock_guard lock(impl_->mutex);
  return impl_->registers.set(RegisterSpace::kInput, address, value);
}

std::vector<ReceivedWrite> Simulator::writeLog() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->writes;
}

void Simulator::setWriteListener(std::function<void(const ReceivedWrite&)> listener) {
  std::lock_guard lock(impl_->mutex);
  impl_->writeListener = std::move(listener);
}

bool Simulator::waitForWrites(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->writes.size() >= count; });
}

size_t Simulator::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

bool Simulator::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests >= count; });
}

void Simulator::setSilent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.silent = silent;
}

void Simulator::setExceptionRange(uint16_t first, uint16_t last, uint8_t code) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.exceptions = ExceptionRange{first, last, code};
}

void Simulator::clearExceptionRange() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.exceptions.reset();
}

void Simulator::corruptNextReplies(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.corrupt = count;
}

void Simulator::delayNextReplies(int count, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.late = count;
  impl_->faults.lateBy = delay;
}

void Simulator::wrongFunctionNextReplies(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.wrongFunction = count;
}

void Simulator::unplug() {
  impl_->issue(Command::kUnplug);
}

bool Simulator::replug() {
  impl_->issue(Command::kReplug);
  std::lock_guard lock(impl_->mutex);
  return impl_->replugged;
}

std::vector<uint8_t> Simulator::receivedBytes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

}  // namespace zol::sim
