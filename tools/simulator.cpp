/*
 * Runs simulated devices behind one pseudo-terminal on a serving thread of their own. That thread
 * polls an event waker and the terminal's master end. Bytes it reads are kept, timed by
 * LineTimeline and cut into frames by RequestFramer. Each frame goes to every device through
 * answerOnLine, and the replies are written back, paced if configured. Callers on other threads
 * reach device state only under the shared mutex. Port changes (unplug, replug) go to the serving
 * thread as queued Commands, and the caller waits on a ticket until the thread has done them.
 * start() creates the waker and port before the thread, and stop() joins the thread before
 * removing them.
 */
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
#include <stdexcept>
#include <thread>

#include "tools/demo_climate.h"
#include "tools/frame_responder.h"
#include "tools/line_devices.h"
#include "tools/line_timeline.h"
#include "tools/line_writer.h"
#include "tools/pty_port.h"
#include "tools/register_map.h"
#include "tools/request_framer.h"

namespace zol::sim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// serve() steps every device's demo once per tick.
constexpr milliseconds kDemoTick{500};
// Modbus RTU ends a frame after 3.5 quiet characters; a pseudo-terminal
// delivers in bursts, so an unfinished frame is dropped only after a couple of
// milliseconds at least. Whether a request kept the silence before it is
// judged apart from this, by LineTimeline, from bounds a burst cannot upset.
constexpr microseconds kMinFrameGap{2000};
// When the line reports input and yields none (nobody holds its other end,
// which the port prevents), wait this long before looking again.
constexpr milliseconds kHangUpRetry{10};
// One MiB. receive() drops the oldest half once this is passed, so the buffer stays between about
// 512 KiB and 1 MiB plus one 512-byte chunk.
constexpr size_t kReceivedKept = size_t{1} << 20;

// Queued by issue() on the caller's thread and carried out by runCommands() on the serving thread.
enum class Command { kUnplug, kReplug };

}  // namespace

struct Simulator::Impl {
  explicit Impl(SimulatorConfig c)
      : config(std::move(c)), devices(devicesOn(config)), timeline(config.paced, config.baudRate) {}

  // Fixed at construction; the serving thread reads it without the lock.
  const SimulatorConfig config;

  // Guards the devices, counters, received bytes, command queue and flags. changed is signalled
  // whenever a frame was handled, commands finished or stopping was set, and waiters recheck their
  // own condition.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // A fixed size lets deviceCount() read it without the lock, and keeps each LineDevice index
  // valid.
  std::vector<DeviceOnLine> devices;  // never resized after construction
  std::vector<uint8_t> received;
  // Frames that tooSoon rejected; none of them reached a device.
  size_t runTogether = 0;
  std::function<void(const ReceivedWrite&)> writeListener;
  std::string error;
  std::string path;
  // Commands for the serving thread, which alone touches the port while it runs.
  std::vector<Command> commands;
  // Each issue() takes the next ticket. runCommands() adds its whole batch to commandsDone, so a
  // ticket is done once commandsDone reaches it.
  uint64_t commandsIssued = 0;
  uint64_t commandsDone = 0;
  // The plug state after the last batch of commands, read by replug().
  bool replugged = false;
  bool stopping = false;
  bool running = false;

  // The serving thread's own, and the caller's of start() and stop() while it is not running.
  std::unique_ptr<Waker> waker;
  std::thread thread;
  PtyPort port;
  RequestFramer framer;
  LineTimeline timeline;

  microseconds frameGap() const {
    // 3.5 byte times, as 7/2 in integer microseconds, but never under 2 ms. At fast rates, where
    // 3.5 bytes last less than 2 ms, the floor wins.
    return std::max(kMinFrameGap, byteTime(config.baudRate) * 7 / 2);
  }

  // The queue is swapped out under the lock, so callers can queue more while the port work runs
  // unlocked. The commands are applied in order, and pluggedIn follows the last one.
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
        // The line is treated as gone quiet, as after a frame gap, so a half-received frame is not
        // continued by bytes after a replug.
        framer.lineIdle();
        pluggedIn = false;
      } else {
        pluggedIn = port.plugIn(why);
      }
    }
    std::lock_guard lock(mutex);
    // error changes only when a plugIn left a reason in why.
    if (!why.empty()) error = why;
    replugged = pluggedIn;
    commandsDone += todo.size();
    // Wakes each issue() waiting for its ticket.
    changed.notify_all();
  }

  // Every device hears every frame and decides for itself whether it is for
  // it; a frame that ran into the one before it is garbage to all of them.
  void handle(const RequestFrame& frame) {
    // The lock covers only the timing judgement and answerOnLine. The listener is copied so that
    // callers may replace it meanwhile. The listener call and the send, which can wait for
    // notBefore, run without the lock.
    LineAnswer answer;
    std::function<void(const ReceivedWrite&)> listener;
    {
      std::lock_guard lock(mutex);
      // A frame that followed the last byte too closely is counted and dropped: no device sees it
      // and nothing is sent.
      if (timeline.tooSoon(frame.quietBefore)) {
        ++runTogether;
        changed.notify_all();
        return;
      }
      answer = answerOnLine(devices, frame);
      listener = writeListener;
      changed.notify_all();
    }
    if (listener) {
      for (const ReceivedWrite& write : answer.writes) listener(write);
    }
    if (answer.replies.empty()) return;
    // The combined transmission starts at the earliest notBefore of all replies. lineCarries
    // merges them as sharedReplies says.
    Clock::time_point notBefore = answer.replies.front().notBefore;
    for (const Response& reply : answer.replies) notBefore = std::min(notBefore, reply.notBefore);
    const auto sent = sendReply(port.masterFd(), lineCarries(answer.replies, config.sharedReplies),
                                notBefore, config.paced, config.baudRate, *waker);
    // The timeline learns when the device's last byte left, so the next request's quiet is
    // measured from it.
    if (sent) timeline.deviceSent(sent->lastByteAt, sent->inputWaiting);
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
    const size_t count = static_cast<size_t>(n);
    // The quiet time before this chunk, which the framer attaches to a frame starting in it.
    const Clock::duration quiet = timeline.masterBytes(count, now);
    for (const RequestFrame& frame : framer.feed(chunk, count, now, quiet)) {
      handle(frame);
    }
  }

  // Each loop checks stopping, steps the demo, drops a stale partial frame, then polls until the
  // next deadline. The priority calls' results are ignored.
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
        for (DeviceOnLine& device : devices) device.demo.step(device.registers);
        nextTick = now + kDemoTick;
      }
      // A partial frame whose last byte is a full gap old is given up.
      if (framer.hasPartialFrame() && now - framer.lastByteAt() >= frameGap()) framer.lineIdle();

      Clock::time_point until = now + std::chrono::seconds(1);
      if (config.demo) until = std::min(until, nextTick);
      if (framer.hasPartialFrame()) until = std::min(until, framer.lastByteAt() + frameGap());
      // Rounded up so poll never wakes before the deadline: 1.2 ms left gives 2 ms. Clamped at
      // zero, because a negative timeout would make poll wait without end.
      const auto ms = std::chrono::ceil<milliseconds>(std::max(until - now, Clock::duration{}));

      pollfd fds[2] = {{waker->fd(), POLLIN, 0}, {port.masterFd(), POLLIN, 0}};
      // While unplugged only the waker is watched; the master end is left out.
      const int count = port.pluggedIn() ? 2 : 1;
      // A timeout or interrupted poll just goes round again and recomputes the deadlines.
      if (poll(fds, count, static_cast<int>(ms.count())) <= 0) continue;
      if (fds[0].revents & POLLIN) runCommands();
      // pluggedIn is checked again because runCommands may have unplugged in this same round.
      // Hang-up and error also go to receive(), which then backs off.
      if (count == 2 && port.pluggedIn() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        receive(Clock::now());
      }
    }
  }

  // Blocks the caller until the serving thread has run this command. Without a running thread
  // replug() reports false.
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

// Ids outside 1 to 247 are refused before anything is created. The lock is held throughout, so the
// thread starts with running already set.
bool Simulator::start() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->running) return true;
  for (const DeviceOnLine& device : impl_->devices) {
    if (device.config.slaveId == 0 || device.config.slaveId > 247) {
      impl_->error = "slave id must be 1 to 247";
      return false;
    }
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
  // The thread holds a raw Impl pointer. That is sound because stop(), also run by the destructor,
  // joins it before Impl goes.
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
  return true;
}

// Setting stopping releases any issue() still waiting and, through the waker, serve()'s poll. join
// runs outside the lock because serve() takes the mutex on every loop.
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
  // The port and waker belong to the serving thread, so they are removed only after it ended.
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

size_t Simulator::deviceCount() const {
  return impl_->devices.size();
}

LineDevice Simulator::device(size_t index) const {
  if (index >= impl_->devices.size()) throw std::out_of_range("no such device on the line");
  return LineDevice(impl_.get(), index);
}

size_t Simulator::runTogetherFrames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->runTogether;
}

uint16_t LineDevice::holdingRegister(uint16_t address) const {
  std::lock_guard lock(impl_->mutex);
  // A register the map does not hold reads 0.
  return impl_->devices[index_].registers.get(RegisterSpace::kHolding, address).value_or(0);
}

bool LineDevice::setHoldingRegister(uint16_t address, uint16_t value) {
  std::lock_guard lock(impl_->mutex);
  return impl_->devices[index_].registers.set(RegisterSpace::kHolding, address, value);
}

uint16_t LineDevice::inputRegister(uint16_t address) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->devices[index_].registers.get(RegisterSpace::kInput, address).value_or(0);
}

bool LineDevice::setInputRegister(uint16_t address, uint16_t value) {
  std::lock_guard lock(impl_->mutex);
  return impl_->devices[index_].registers.set(RegisterSpace::kInput, address, value);
}

std::vector<ReceivedWrite> LineDevice::writeLog() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->devices[index_].writes;
}

size_t LineDevice::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->devices[index_].requests;
}

uint8_t LineDevice::answeringId() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->devices[index_].slaveId;
}

void LineDevice::setSilent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices[index_].faults.silent = silent;
}

void LineDevice::setGarbled(bool garbled) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices[index_].faults.garbled = garbled;
}

void LineDevice::corruptNextReplies(int count) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any count still left, rather than adding to it.
  impl_->devices[index_].faults.corrupt = count;
}

uint16_t Simulator::holdingRegister(uint16_t address) const {
  return device(0).holdingRegister(address);
}

bool Simulator::setHoldingRegister(uint16_t address, uint16_t value) {
  return device(0).setHoldingRegister(address, value);
}

uint16_t Simulator::inputRegister(uint16_t address) const {
  return device(0).inputRegister(address);
}

bool Simulator::setInputRegister(uint16_t address, uint16_t value) {
  return device(0).setInputRegister(address, value);
}

std::vector<ReceivedWrite> Simulator::writeLog() const {
  return device(0).writeLog();
}

void Simulator::setWriteListener(std::function<void(const ReceivedWrite&)> listener) {
  std::lock_guard lock(impl_->mutex);
  impl_->writeListener = std::move(listener);
}

// Returns false on timeout. handle() signals changed after each frame, so the count is rechecked
// as writes arrive.
bool Simulator::waitForWrites(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout,
                                 [&] { return impl_->devices[0].writes.size() >= count; });
}

size_t Simulator::requestCount() const {
  return device(0).requestCount();
}

bool Simulator::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout,
                                 [&] { return impl_->devices[0].requests >= count; });
}

void Simulator::setSilent(bool silent) {
  device(0).setSilent(silent);
}

void Simulator::keepRegister(uint16_t address) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices[0].registers.keep(address);
}

void Simulator::setExceptionRange(uint16_t first, uint16_t last, uint8_t code) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices[0].faults.exceptions = ExceptionRange{first, last, code};
}

void Simulator::clearExceptionRange() {
  std::lock_guard lock(impl_->mutex);
  impl_->devices[0].faults.exceptions.reset();
}

void Simulator::corruptNextReplies(int count) {
  device(0).corruptNextReplies(count);
}

void Simulator::delayNextReplies(int count, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices[0].faults.late = count;
  impl_->devices[0].faults.lateBy = delay;
}

void Simulator::wrongFunctionNextReplies(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices[0].faults.wrongFunction = count;
}

void Simulator::unplug() {
  impl_->issue(Command::kUnplug);
}

bool Simulator::replug() {
  impl_->issue(Command::kReplug);
  std::lock_guard lock(impl_->mutex);
  // False also when the simulator is not running, as issue() set it.
  return impl_->replugged;
}

// Each device takes the low byte of its stored address register, so 0x0105 gives id 5. A value
// outside 1 to 247 leaves its id as it was. The port is not touched.
void Simulator::powerCycle() {
  std::lock_guard lock(impl_->mutex);
  for (DeviceOnLine& device : impl_->devices) {
    const uint16_t stored =
        device.registers.get(RegisterSpace::kHolding, reg::kAddress).value_or(0);
    const uint8_t id = static_cast<uint8_t>(stored & 0xFF);
    if (id >= 1 && id <= 247) device.slaveId = id;
  }
}

uint8_t Simulator::answeringId() const {
  return device(0).answeringId();
}

std::vector<uint8_t> Simulator::receivedBytes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

}  // namespace zol::sim
