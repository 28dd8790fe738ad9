// The history at its full size: a synthetic 400 days (the last 7 with a
// reading a second) answers "/history.cgi" for 7 and 400 days in 2000
// points, and the device thread's poll period with the history written
// against the same without, in one run.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/command_line.h"
#include "device/device_thread.h"
#include "device/line_health.h"
#include "history/history_store.h"
#include "link/frame_trace.h"
#include "synthetic_history.h"
#include "tools/simulator.h"
#include "web/history_endpoint.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int64_t kDay = 86400000;
constexpr int kQueries = 20;
constexpr double kQueryGoalMs = 50;
constexpr double kPeriodGoalPercent = 1;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

uintmax_t sizeOf(const fs::path& file) {
  std::error_code ec;
  uintmax_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    const uintmax_t size = fs::file_size(file.string() + suffix, ec);
    if (!ec) total += size;
  }
  return total;
}

// Median time of the endpoint's answer over the last `spanMs`, and the reply's size.
double queryMs(const zol::HistoryAccess& access, int64_t spanMs, size_t& bytes, size_t& buckets) {
  std::vector<double> times;
  for (int i = 0; i < kQueries; ++i) {
    const int64_t to = nowMs();
    const std::string parameters =
        "from=" + std::to_string(to - spanMs) + "&to=" + std::to_string(to) + "&points=2000";
    const auto start = Clock::now();
    const zol::Reply reply = zol::historyEndpoint(parameters, access, to);
    times.push_back(Ms(Clock::now() - start).count());
    if (reply.status != 200) {
      std::fprintf(stderr, "query of %lld ms: %u %s\n", static_cast<long long>(spanMs),
                   reply.status, reply.body.c_str());
      std::exit(1);
    }
    bytes = reply.body.size();
    buckets = static_cast<size_t>(std::count(reply.body.begin(), reply.body.end(), '{')) - 1;
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = zol::bench::checkArguments(
          argc, argv, "[TURNS]", 1,
          "  times TURNS poll turns with and without the history (default 48, at least 16)\n"))
    return *done;
  // At least one stretch with the history and one without.
  const int turns = std::max(argc > 1 ? std::atoi(argv[1]) : 48, 16);
  std::string pattern = (fs::temp_directory_path() / "zol-bench-history-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path file = dir / "zol.INI.history.sqlite";

  // --- the file: 400 days as the program keeps them.
  std::string error;
  const auto fillStart = Clock::now();
  if (!zol::bench::makeSyntheticHistory(file, {}, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const double fillS = Ms(Clock::now() - fillStart).count() / 1000;
  std::printf(
      "bench_history: synthetic 400 days, the last 7 with a reading a second (%.0f s to make)\n",
      fillS);
  std::printf("file size             %7.1f MiB\n", static_cast<double>(sizeOf(file)) / (1 << 20));

  // --- queries, each on a connection of its own as the endpoint makes them.
  const zol::HistoryAccess access{file, 7};
  bool met = true;
  // The last hour comes from the readings themselves, 7 days from the minute
  // rows, 400 days from the hour rows: each a stretch of the one device's.
  const std::pair<const char*, int64_t> spans[] = {
      {" 1-hour", kDay / 24}, {"  7-day", 7 * kDay}, {"400-day", 400 * kDay}};
  for (const auto& [name, spanMs] : spans) {
    size_t bytes = 0, buckets = 0;
    const double ms = queryMs(access, spanMs, bytes, buckets);
    met = met && ms <= kQueryGoalMs;
    std::printf(
        "%s query, 2000 points: median of %d %6.1f ms  (goal <= %.0f ms) %s  [%zu buckets, "
        "%zu KiB]\n",
        name, kQueries, ms, kQueryGoalMs, ms <= kQueryGoalMs ? "met" : "MISSED", buckets,
        bytes / 1024);
  }

  // --- what the line's counters and frame trace add to each transaction
  // (always on, so the poll period below carries them both ways).
  {
    zol::LineHealth health;
    zol::FrameTrace trace;
    constexpr int kRounds = 1000000;
    const uint8_t frame[8] = {1, 3, 0, 100, 0, 17, 0xC4, 0x1B};
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      health.count(static_cast<size_t>(i % 16), zol::LinkOutcome::kGood,
                   std::chrono::microseconds(900 + i % 500));
      trace.add(true, frame, sizeof frame, i);
      trace.add(false, frame, sizeof frame, i);
    }
    const double ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
    std::printf("counting and tracing  %7.0f ns a transaction, %.1f us a poll of 16\n", ns,
                16 * ns / 1000);
  }

  // --- the poll period, history written and not, in alternating stretches.
  zol::sim::SimulatorConfig simConfig;
  simConfig.slaveId = 1;
  simConfig.paced = true;
  simConfig.baudRate = 115200;
  simConfig.turnaround = 1ms;
  zol::sim::Simulator sim(simConfig);
  if (!sim.start()) {
    std::fprintf(stderr, "simulator did not start: %s\n", sim.lastError().c_str());
    return 1;
  }
  zol::HistoryStoreConfig storeConfig;
  storeConfig.file = file;
  zol::HistoryStore store(std::move(storeConfig));
  store.start();
  std::atomic<bool> historyOn{false};
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, bool>> decodes;  // time, history on
  size_t dropped = 0;

  zol::DeviceState state;
  zol::DeviceEvents events;
  zol::DeviceThreadConfig config;
  config.extraPorts = {sim.portPath()};
  config.enumeratePorts = [] { return std::vector<std::string>{}; };
  config.timings.beforeScan = 0ms;
  config.timings.holdFoundPort = 0ms;
  config.timings.afterEachPort = 0ms;
  config.timings.afterScan = 0ms;
  // What the program hands over on the device thread when the history is on.
  config.freshReadings = [&](const zol::DATA_ZOL& record, uint8_t) {
    const bool on = historyOn.load();
    if (on) {
      zol::Reading reading{nowMs(), record.temperature, record.humidity,
                           record.stateRe1 == "ON" ? zol::RelayState::kOn : zol::RelayState::kOff,
                           record.stateRe2 == "ON" ? zol::RelayState::kOn : zol::RelayState::kOff};
      if (!store.add(reading)) ++dropped;
    }
    std::lock_guard lock(mutex);
    decodes.emplace_back(Clock::now(), on);
  };
  zol::TModbus modbus(state, events, config);
  modbus.start();
  zol::SearchRequest search;
  search.portName = sim.portPath();
  search.line = {115200, 0, 0, 8};
  state.requestSearch(search);
  state.requestStart();

  constexpr int kStretch = 8;  // turns in a row with the history on, then off
  auto decodeCount = [&] {
    std::lock_guard lock(mutex);
    return decodes.size();
  };
  for (int i = 0; i < 200 && decodeCount() == 0; ++i) std::this_thread::sleep_for(50ms);
  if (decodeCount() == 0) {
    std::fprintf(stderr, "no decode: %s\n", state.status().lastError.c_str());
    return 1;
  }
  for (int stretch = 0; stretch * kStretch < turns; ++stretch) {
    historyOn = stretch % 2 == 0;
    const size_t until = decodeCount() + kStretch + 1;
    while (decodeCount() < until) std::this_thread::sleep_for(20ms);
  }
  modbus.stop();
  store.stop();

  // A period belongs to a mode when both its decodes fell in it.
  std::vector<double> on, off;
  for (size_t i = 1; i < decodes.size(); ++i) {
    if (decodes[i].second != decodes[i - 1].second) continue;
    (decodes[i].second ? on : off).push_back(Ms(decodes[i].first - decodes[i - 1].first).count());
  }
  const double periodOn = median(on), periodOff = median(off);
  const double deviation = (periodOn / periodOff - 1) * 100;
  const bool periodMet = std::abs(deviation) <= kPeriodGoalPercent;
  met = met && periodMet;
  std::printf(
      "poll period, history on  median %7.1f ms (%zu turns), off %7.1f ms (%zu turns): %+.2f%%  "
      "(goal within %.0f%%) %s\n",
      periodOn, on.size(), periodOff, off.size(), deviation, kPeriodGoalPercent,
      periodMet ? "met" : "MISSED");
  std::printf("readings dropped by the hand-over: %zu\n", dropped);
  std::printf("file size after the run %5.1f MiB\n", static_cast<double>(sizeOf(file)) / (1 << 20));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return met ? 0 : 2;
}
