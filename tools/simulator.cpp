#include "tools/simulator.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "tools/demo_climate.h"
#include "tools/frame_responder.h"
#include "tools/line_writer.h"
#include "tools/pty_port.h"
#include "tools/register_map.h"
#include "tools/request_framer.h"

namespace zol::sim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kDemoTick{500};
// Modbus RTU ends a frame after 3.5 quiet characters; a pseudo-terminal
// delivers in bursts, so never less than a couple of milliseconds.
constexpr microseconds kMinFrameGap{2000};
// When the line reports input and yields none (nobody holds its other end,
// which the port prevents), wait this long before looking again.
constexpr milliseconds kHangUpRetry{10};
constexpr size_t kReceivedKept = size_t{1} << 20;

enum class Command { kUnplug, kReplug };

}  // namespace

struct Simulator::Impl {
  explicit Impl(SimulatorConfig c)
      : config(std::move(c)),
        slaveId(config.slaveId),
        registers(RegisterMap::deviceDefaults(config.slaveId)),
        demo(std::random_device{}()) {}

  // Fixed at construction; the serving thread reads it without the lock.
  const SimulatorConfig config;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  uint8_t slaveId;  // the address the device answers at; a write can move it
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

  // The serving thread's own, and the caller's of start() and stop() while it is not running.
  std::unique_ptr<Waker> waker;
  std::thread thread;
  PtyPort port;
  RequestFramer framer;

  microseconds frameGap() const {
    return std::max(kMinFrameGap, byteTime(config.baudRate) * 7 / 2);
  }

  void runCommands() {
    std::vector<Command> todo;
    {
      std::lock_guard lock(mutex);
      todo.swap(commands);
    }
    waker->drain();
    bool pluggedIn = port.pluggedIn();
    std::string why;
    for (Command command : todo) {
      if (command == Command::kUnplug) {
        port.unplug();
        framer.lineIdle();
        pluggedIn = false;
      } else {
        pluggedIn = port.plugIn(why);
      }
    }
    std::lock_guard lock(mutex);
    if (!why.empty()) error = why;
    replugged = pluggedIn;
    commandsDone += todo.size();
    changed.notify_all();
  }

  void handle(const RequestFrame& frame) {
    std::optional<Response> response;
    std::function<void(const ReceivedWrite&)> listener;
    {
      std::lock_guard lock(mutex);
      FrameOutcome outcome = respondToFrame(frame, config, slaveId, registers, faults);
      if (!outcome.addressed) return;
      ++requests;
      response = std::move(outcome.response);
      if (response && response->write) {
        writes.push_back(*response->write);
        listener = writeListener;
      }
      changed.notify_all();
    }
    if (!response) return;
    if (listener) listener(*response->write);
    sendReply(port.masterFd(), response->bytes, response->notBefore, config.paced, config.baudRate,
              *waker);
  }

  void receive(Clock::time_point now) {
    uint8_t chunk[512];
    const ssize_t n = read(port.masterFd(), chunk, sizeof chunk);
    if (n <= 0) {
      // A line that reports input and yields none must not spin this thread.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) waker->waitUntil(now + kHangUpRetry);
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
      handle(frame);
    }
  }

  void serve() {
    if (config.paced) {
      // Paced bytes need sub-millisecond wake-ups, also on a busy machine.
      // The thread sleeps between bytes, so a real-time priority costs
      // others nothing; without the right to it, timing is merely looser.
      prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
      const sched_param priority{.sched_priority = 1};
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    }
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

      pollfd fds[2] = {{waker->fd(), POLLIN, 0}, {port.masterFd(), POLLIN, 0}};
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
    waker->wake();
    // stop() ends the thread without running what is left: nothing to wait for then.
    changed.wait(lock, [&] { return commandsDone >= ticket || stopping; });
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
  impl_->waker = std::make_unique<Waker>();
  if (!impl_->waker->valid()) {
    impl_->error = "eventfd failed";
    return false;
  }
  std::string why;
  if (!impl_->port.create(why)) {
    impl_->error = why;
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
    impl_->changed.notify_all();
    impl_->waker->wake();
  }
  impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->running = false;
  impl_->port.destroy();
  impl_->waker.reset();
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

void Simulator::keepRegister(uint16_t address) {
  std::lock_guard lock(impl_->mutex);
  impl_->registers.keep(address);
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

void Simulator::powerCycle() {
  std::lock_guard lock(impl_->mutex);
  const uint16_t stored = impl_->registers.get(RegisterSpace::kHolding, reg::kAddress).value_or(0);
  const uint8_t id = static_cast<uint8_t>(stored & 0xFF);
  if (id >= 1 && id <= 247) impl_->slaveId = id;
}

uint8_t Simulator::answeringId() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->slaveId;
}

std::vector<uint8_t> Simulator::receivedBytes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

}  // namespace zol::sim
