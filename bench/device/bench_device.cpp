// The device thread against the simulator paced at 115200 baud: how soon a
// queued write reaches the device while polling, how long a poll turn takes
// against the pause plus its transactions, and the resident memory.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/command_line.h"
#include "device/device_thread.h"
#include "tools/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

// Line speed the simulator paces bytes at; pollWireMs divides by it as well.
constexpr int32_t kBaud = 115200;
// The simulator's delay before each reply; pollWireMs adds one per request.
constexpr auto kTurnaround = 1ms;

// The serial port, with the time of every request sent and every read that
// ended: a poll turn is one burst of them, and the pause lies between bursts.
class TimingTransport : public zol::Transport {
 public:
  // Owns the real serial transport and forwards every call to it, adding a time mark around each
  // write and read.
  explicit TimingTransport(std::unique_ptr<zol::Transport> port) : port_(std::move(port)) {}

  zol::OpenResult open(const std::string& name, const zol::LineParameters& line) override {
    return port_->open(name, line);
  }
  void close() override { port_->close(); }
  bool isOpen() const override { return port_->isOpen(); }
  zol::IoStatus write(const uint8_t* bytes, size_t count,
                      std::chrono::milliseconds timeout) override {
    // Marked before sending, so a burst's first mark is when its first request goes out.
    mark();
    return port_->write(bytes, count, timeout);
  }
  zol::IoStatus read(uint8_t* buffer, size_t count, size_t& got,
                     Clock::time_point deadline) override {
    // Marked after the read returns, whether it got data or timed out, so a burst's last mark is
    // the end of its last reply.
    const zol::IoStatus status = port_->read(buffer, count, got, deadline);
    mark();
    return status;
  }
  zol::IoStatus readWithin(uint8_t* buffer, size_t count, size_t& got,
                           std::chrono::milliseconds gap, Clock::time_point deadline) override {
    const zol::IoStatus status = port_->readWithin(buffer, count, got, gap, deadline);
    mark();
    return status;
  }
  void discardInput() override { port_->discardInput(); }

  // Returns a copy under the lock, because the device thread keeps appending while main reads.
  std::vector<Clock::time_point> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  void mark() {
    std::lock_guard lock(mutex_);
    times_.push_back(Clock::now());
  }

  std::unique_ptr<zol::Transport> port_;
  std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

// Rounds to the nearest rank: for 5 values and p = 0.5 the index is 0.5 * 4 + 0.5 = 2.5, truncated
// to 2, the middle value. The vector must not be empty.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// This process's own VmRSS; the simulator runs inside this process, so its memory is counted too.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Wire time of one poll: sixteen requests of 8 bytes and replies of 5 + 2n
// bytes, 10 bits a byte without parity, plus the simulator's turnaround.
double pollWireMs() {
  // Each block costs an 8-byte request and a reply of 5 bytes plus two per register; e.g. a block
  // of 10 registers is 8 + 5 + 20 = 33 bytes.
  double bytes = 0;
  for (const zol::RegisterBlock& block : zol::kRegisterBlocks) bytes += 8 + 5 + 2.0 * block.count;
  // At 115200 baud and 10 bits a byte, each byte takes about 0.087 ms; 16 turnarounds of 1 ms are
  // added.
  return bytes * 10 * 1000.0 / kBaud + 16 * Ms(kTurnaround).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = zol::bench::checkArguments(argc, argv, "[TURNS [WRITES]]", 2,
                                                   "  TURNS poll turns (default 20) and WRITES "
                                                   "writes (default 100) on the paced simulator\n"))
    return *done;
  // Defaults apply only when an argument is absent; atoi gives 0 for text that is not a number.
  const int turns = argc > 1 ? std::atoi(argv[1]) : 20;
  const int writes = argc > 2 ? std::atoi(argv[2]) : 100;

  zol::sim::SimulatorConfig simConfig;
  simConfig.slaveId = 1;
  simConfig.paced = true;
  simConfig.baudRate = kBaud;
  simConfig.turnaround = kTurnaround;
  zol::sim::Simulator sim(simConfig);
  std::mutex writeMutex;
  std::condition_variable writeArrived;
  size_t writesArrived = 0;
  Clock::time_point lastArrival;
  // Runs on the simulator's thread. It counts and time-stamps each write under writeMutex and
  // wakes the waiting write loop.
  sim.setWriteListener([&](const zol::sim::ReceivedWrite&) {
    std::lock_guard lock(writeMutex);
    ++writesArrived;
    lastArrival = Clock::now();
    writeArrived.notify_all();
  });
  if (!sim.start()) {
    std::fprintf(stderr, "simulator did not start: %s\n", sim.lastError().c_str());
    return 1;
  }

  zol::DeviceState state;
  zol::DeviceEvents events;  // nobody watches the bench's device thread
  TimingTransport* timing = nullptr;
  zol::DeviceThreadConfig config;
  // The link takes ownership of the transport; timing is only a pointer into it, set when the
  // device thread builds its link.
  config.makeLink = [&timing] {
    auto transport = std::make_unique<TimingTransport>(zol::makeSerialTransport());
    timing = transport.get();
    return std::make_unique<zol::RtuLink>(std::move(transport));
  };
  config.extraPorts = {sim.portPath()};
  // An empty system port list leaves only the simulator's port from extraPorts to try.
  config.enumeratePorts = [] { return std::vector<std::string>{}; };
  // Zero scan delays let the search reach the simulator without waiting.
  config.timings.beforeScan = 0ms;
  config.timings.holdFoundPort = 0ms;
  config.timings.afterEachPort = 0ms;
  config.timings.afterScan = 0ms;
  zol::TModbus modbus(state, events, config);
  modbus.start();
  zol::SearchRequest search;
  search.portName = sim.portPath();
  search.line = {kBaud, 0, 0, 8};
  state.requestSearch(search);
  state.requestStart();
  const auto pause = config.timings.turnPause;

  // Warm up: wait for the first decode.
  for (int i = 0; i < 200 && !state.status().msSinceDecode; ++i) std::this_thread::sleep_for(50ms);
  if (!state.status().msSinceDecode) {
    std::fprintf(stderr, "no decode: %s\n", state.status().lastError.c_str());
    return 1;
  }

  // --- poll period: each turn is one burst of requests and replies; the
  // pause lies between bursts.
  const size_t before = timing->times().size();
  // Allows turns + 1 turns of at most pause + 100 ms each; e.g. 20 turns with a 1000 ms pause
  // sleep 23.1 s.
  std::this_thread::sleep_for((pause + 100ms) * (turns + 1));
  const long rssKiB = residentKiB();
  const auto all = timing->times();
  // A fixed copy, so marks the device thread adds later cannot shift the indexes used below.
  const std::vector<Clock::time_point> times(all.begin() + static_cast<long>(before), all.end());
  std::vector<size_t> burstStarts;
  for (size_t i = 1; i < times.size(); ++i) {
    // A gap longer than half the pause is taken as the pause between turns, and the mark after it
    // starts a new burst.
    if (times[i] - times[i - 1] > pause / 2) burstStarts.push_back(i);
  }
  std::vector<double> periods, polls;
  // A burst is measured only once the next one has begun. Its period runs from start to start, and
  // its poll from its first mark to its last, at burstStarts[k + 1] - 1.
  for (size_t k = 0; k + 1 < burstStarts.size(); ++k) {
    periods.push_back(Ms(times[burstStarts[k + 1]] - times[burstStarts[k]]).count());
    polls.push_back(Ms(times[burstStarts[k + 1] - 1] - times[burstStarts[k]]).count());
  }
  if (periods.empty()) {
    std::fprintf(stderr, "no complete turns\n");
    return 1;
  }
  const double period = percentile(periods, 0.5);
  const double poll = percentile(polls, 0.5);
  // A period equal to pause plus poll means the thread adds no time of its own between turns. E.g.
  // a 1000 ms pause and a 25 ms poll expect 1025 ms, and a period of 1030 ms deviates by +0.49%.
  const double expected = Ms(pause).count() + poll;
  const double deviation = (period / expected - 1) * 100;

  // --- write latency: writes queued at random moments of the turn.
  std::mt19937 random(12345);
  // Delays span a whole turn plus 100 ms, so writes land at every phase of polling.
  std::uniform_int_distribution<int> delayMs(0, static_cast<int>(pause.count()) + 100);
  std::vector<double> latencies;
  const zol::SettingField* offset = zol::findWritableSetting("offset");  // set 0: register 2000
  for (int i = 0; i < writes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    // The lock is held while the count is read and the write is queued, so the listener cannot
    // record this write's arrival before arrived is noted.
    std::unique_lock lock(writeMutex);
    const size_t arrived = writesArrived;
    const Clock::time_point queued = Clock::now();
    state.submitWrite({offset, 0, zol::convertNumber(*offset, i % 100)}, zol::WriteSource::kSite,
                      false);
    // The predicate absorbs spurious wake-ups; ten seconds without the count rising ends the bench
    // as failed.
    if (!writeArrived.wait_for(lock, 10s, [&] { return writesArrived > arrived; })) {
      std::fprintf(stderr, "write %d did not arrive\n", i);
      return 1;
    }
    // The listener set lastArrival in the same locked step that raised the count, so it belongs to
    // this write.
    latencies.push_back(Ms(lastArrival - queued).count());
  }
  const double median = percentile(latencies, 0.5);
  const double p99 = percentile(latencies, 0.99);
  modbus.stop();

  std::printf("bench_device: simulator paced at %d baud, turnaround %.1f ms\n", kBaud,
              Ms(kTurnaround).count());
  std::printf("poll (16 reads)       median %7.1f ms  (wire time %.1f ms)\n", poll, pollWireMs());
  std::printf(
      "poll period           median %7.1f ms  vs pause + poll %.1f ms: %+.2f%%  (goal "
      "within 2%%) %s\n",
      period, expected, deviation, std::abs(deviation) <= 2 ? "met" : "MISSED");
  std::printf("write queued->device  median %7.2f ms  (goal <= 20 ms) %s\n", median,
              median <= 20 ? "met" : "MISSED");
  // Percentile 1.0 rounds to the last index, which is the maximum.
  std::printf(
      "write queued->device  p99    %7.2f ms  (goal <= one poll, %.1f ms) %s  [%zu writes, "
      "max %.2f ms]\n",
      p99, poll, p99 <= poll ? "met" : "MISSED", latencies.size(), percentile(latencies, 1.0));
  std::sort(latencies.begin(), latencies.end());
  std::printf("slowest writes:");
  // At most the eight largest latencies; with fewer writes, all of them.
  for (size_t i = latencies.size() > 8 ? latencies.size() - 8 : 0; i < latencies.size(); ++i) {
    std::printf(" %.1f", latencies[i]);
  }
  std::printf(" ms\n");
  std::printf("resident memory while polling: %ld KiB (VmRSS, simulator included)\n", rssKiB);
  return 0;
}
