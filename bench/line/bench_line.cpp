// The device thread polling a line of 32 devices on the simulator paced at
// 19200 and 9600 baud, 8E1 (11 bits a byte): how often each device's
// readings come, how soon its settings are read whole, how soon a write
// reaches its device, what one silent device costs a round; then
// zol-server's memory with 32 devices against one.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/command_line.h"
#include "bench/line/request_log.h"
#include "bench/line/server_memory.h"
#include "device/device_thread.h"
#include "device/line_poll_plan.h"
#include "link/line_silence.h"
#include "tools/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

constexpr int kDevices = 32;
constexpr uint8_t kSilentId = 17;
constexpr int kWrites = 8;
constexpr int kSilentRounds = 6;
// The thread wakes from a time-out a little late on a loaded machine.
constexpr double kTimeoutSlack = 1.05;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Every device's fresh readings, as the device thread hands them over.
class Arrivals {
 public:
  void note(uint8_t id) {
    std::lock_guard lock(mutex_);
    times_[id].push_back(Clock::now());
    changed_.notify_all();
  }
  // Waits until every id 1..devices has had `count` fresh readings.
  bool waitForEach(size_t count, Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (int id = 1; id <= kDevices; ++id) {
        const auto found = times_.find(static_cast<uint8_t>(id));
        if (found == times_.end() || found->second.size() < count) return false;
      }
      return true;
    });
  }
  std::map<uint8_t, std::vector<Clock::time_point>> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint8_t, std::vector<Clock::time_point>> times_;
};

// Writes the simulated devices accepted, by id.
class WritesSeen {
 public:
  void note(uint8_t id) {
    std::lock_guard lock(mutex_);
    ++count_[id];
    last_ = Clock::now();
    changed_.notify_all();
  }
  size_t count(uint8_t id) const {
    std::lock_guard lock(mutex_);
    const auto found = count_.find(id);
    return found == count_.end() ? 0 : found->second;
  }
  // The time the write after `before` writes to `id` arrived, or none.
  std::optional<Clock::time_point> waitForNext(uint8_t id, size_t before, Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return count_[id] > before; })) return {};
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint8_t, size_t> count_;
  Clock::time_point last_;
};

// A round begins with the default device's first block.
bool beginsRound(const zol::bench::LoggedRequest& request) {
  return request.id == 1 && zol::bench::blockOf(request) == 0;
}

struct Round {
  Clock::time_point start, end;  // end: the next round's start
  double wireMs = 0;             // every exchange's bytes and the silence before each request
  double readsMs = 0;            // from its first request to its last exchange's end on the wire
  size_t requests = 0;
  std::map<uint8_t, size_t> requestsTo;
};

// The whole rounds that began at or after `from` and ended by `to`. Requests
// to `unanswered` put only their own bytes on the wire.
std::vector<Round> roundsIn(const std::vector<zol::bench::LoggedRequest>& log,
                            Clock::time_point from, Clock::time_point to, int32_t baud,
                            uint8_t unanswered = 0) {
  const double silenceMs = Ms(zol::interFrameSilence(baud)).count();
  std::vector<Round> rounds;
  std::optional<Round> open;
  for (const zol::bench::LoggedRequest& request : log) {
    if (beginsRound(request)) {
      if (open && open->start >= from && request.at <= to) {
        open->end = request.at;
        rounds.push_back(*open);
      }
      open = Round{};
      open->start = request.at;
    }
    if (!open) continue;
    const size_t bytes = request.id == unanswered ? 8 : zol::bench::exchangeBytes(request);
    const double exchangeMs = bytes * 11 * 1000.0 / baud;
    open->wireMs += silenceMs + exchangeMs;
    open->readsMs = Ms(request.at - open->start).count() + exchangeMs;
    ++open->requests;
    ++open->requestsTo[request.id];
  }
  return rounds;
}

std::vector<double> periodsOf(const std::vector<Round>& rounds) {
  std::vector<double> periods;
  for (const Round& round : rounds) periods.push_back(Ms(round.end - round.start).count());
  return periods;
}

// What each round took beyond its wire time. Rounds differ in wire time by
// the settings blocks that come round in turn, so a few rounds are compared
// by this, not by their length.
std::vector<double> beyondWireOf(const std::vector<Round>& rounds) {
  std::vector<double> beyond;
  for (const Round& round : rounds)
    beyond.push_back(Ms(round.end - round.start).count() - round.wireMs);
  return beyond;
}

struct LineFigures {
  bool ok = false;
  std::string failure;
  size_t rounds = 0;
  double roundMs = 0, wireMs = 0, readsMs = 0, beyondWireMs = 0;
  size_t settingsShare = 0;
  double refreshWorstMedianMs = 0, refreshMaxMs = 0;
  uint8_t refreshWorstId = 0;
  double settingsGapMs = 0;
  uint8_t settingsGapId = 0;
  size_t settingsGapBlock = 0;
  std::vector<double> writeMs;
  double silentRoundMs = 0, silentWireMs = 0, silentBeyondWireMs = 0, afterBeyondWireMs = 0;
  size_t silentRequestsMax = 0;
  int32_t timeoutMs = 0;
};

LineFigures runLine(int32_t baud, std::chrono::seconds healthy) {
  LineFigures figures;
  zol::sim::SimulatorConfig simConfig;
  for (int id = 1; id <= kDevices; ++id) simConfig.devices.push_back({static_cast<uint8_t>(id)});
  simConfig.demo = true;
  simConfig.paced = true;
  simConfig.baudRate = baud;
  // The line's time counts no turnaround; the simulated devices take none.
  simConfig.turnaround = 0us;
  zol::sim::Simulator sim(simConfig);
  WritesSeen writesSeen;
  sim.setWriteListener(
      [&](const zol::sim::ReceivedWrite& write) { writesSeen.note(write.slaveId); });
  if (!sim.start()) {
    figures.failure = "simulator did not start: " + sim.lastError();
    return figures;
  }

  zol::DeviceState state;
  zol::DeviceEvents events;  // nobody watches the bench's device thread
  Arrivals arrivals;
  zol::bench::RequestLog* log = nullptr;
  zol::DeviceThreadConfig config;
  config.makeLink = [&log] {
    auto transport = std::make_unique<zol::bench::RequestLog>(zol::makeSerialTransport());
    log = transport.get();
    return std::make_unique<zol::RtuLink>(std::move(transport));
  };
  config.extraPorts = {sim.portPath()};
  config.enumeratePorts = [] { return std::vector<std::string>{}; };
  config.timings.beforeScan = 0ms;
  config.timings.holdFoundPort = 0ms;
  config.timings.afterEachPort = 0ms;
  config.timings.afterScan = 0ms;
  config.freshReadings = [&](const zol::DATA_ZOL&, uint8_t id) { arrivals.note(id); };
  for (int id = 2; id <= kDevices; ++id) config.lineIds.push_back(static_cast<uint8_t>(id));
  figures.timeoutMs = config.timings.pollTimeoutMs;
  zol::TModbus modbus(state, events, config);
  modbus.start();
  zol::SearchRequest search;
  search.portName = sim.portPath();
  search.line = {baud, 2, 0, 8};
  search.firstId = search.lastId = 1;
  state.requestSearch(search);
  state.requestStart();

  // The first round reads every device whole; from the second on each reads its share.
  if (!arrivals.waitForEach(2, 120s)) {
    figures.failure = "not every device gave readings twice: " + state.status().lastError;
    return figures;
  }

  // --- the line left to itself
  const Clock::time_point healthyFrom = Clock::now();
  std::this_thread::sleep_for(healthy);
  const Clock::time_point healthyTo = Clock::now();
  const std::vector<zol::bench::LoggedRequest> healthyLog = log->requests();
  const std::vector<Round> rounds = roundsIn(healthyLog, healthyFrom, healthyTo, baud);
  if (rounds.size() < 3) {
    figures.failure = "fewer than 3 whole rounds";
    return figures;
  }
  figures.rounds = rounds.size();
  figures.roundMs = median(periodsOf(rounds));
  std::vector<double> wire, reads;
  for (const Round& round : rounds) {
    wire.push_back(round.wireMs);
    reads.push_back(round.readsMs);
  }
  figures.wireMs = median(wire);
  figures.readsMs = median(reads);
  figures.beyondWireMs = median(beyondWireOf(rounds));
  zol::LinePollPlan plan;
  std::vector<uint8_t> ids;
  for (int id = 1; id <= kDevices; ++id) ids.push_back(static_cast<uint8_t>(id));
  plan.setDevices(ids);
  figures.settingsShare =
      plan.settingsShare(std::chrono::milliseconds(static_cast<long>(figures.roundMs)));

  for (const auto& [id, times] : arrivals.times()) {
    std::vector<double> intervals;
    for (size_t i = 1; i < times.size(); ++i) {
      if (times[i - 1] >= healthyFrom && times[i] <= healthyTo) {
        intervals.push_back(Ms(times[i] - times[i - 1]).count());
      }
    }
    const double typical = median(intervals);
    if (typical > figures.refreshWorstMedianMs) {
      figures.refreshWorstMedianMs = typical;
      figures.refreshWorstId = id;
    }
    for (double interval : intervals)
      figures.refreshMaxMs = std::max(figures.refreshMaxMs, interval);
  }

  // Each settings block of each device: the longest stretch without a read,
  // from the start of polling to the end of the stretch left to itself.
  std::map<std::pair<uint8_t, size_t>, Clock::time_point> lastRead;
  auto noteGap = [&](uint8_t id, size_t block, Clock::time_point at) {
    const auto found = lastRead.find({id, block});
    if (found == lastRead.end()) return;
    const double gap = Ms(at - found->second).count();
    if (gap > figures.settingsGapMs) {
      figures.settingsGapMs = gap;
      figures.settingsGapId = id;
      figures.settingsGapBlock = block;
    }
  };
  for (const zol::bench::LoggedRequest& request : healthyLog) {
    const std::optional<size_t> block = zol::bench::blockOf(request);
    if (!block || *block < zol::kReadingBlocks || request.at > healthyTo) continue;
    noteGap(request.id, *block, request.at);
    lastRead[{request.id, *block}] = request.at;
  }
  for (uint8_t id : ids) {
    for (size_t block = zol::kReadingBlocks; block < zol::kRegisterBlocks.size(); ++block) {
      if (lastRead.count({id, block}) == 0) {
        figures.failure =
            "device " + std::to_string(id) + " block " + std::to_string(block) + " never read";
        return figures;
      }
      noteGap(id, block, healthyTo);
    }
  }

  // --- writes queued at random moments, each to a device picked at random
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> delayMs(0, static_cast<int>(figures.roundMs));
  std::uniform_int_distribution<int> someId(1, kDevices);
  const zol::SettingField* offset = zol::findWritableSetting("offset");
  for (int i = 0; i < kWrites; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    const auto id = static_cast<uint8_t>(someId(random));
    const size_t before = writesSeen.count(id);
    const Clock::time_point queued = Clock::now();
    const zol::SubmittedWrite submitted = state.submitWrite(
        {offset, 0, zol::convertNumber(*offset, i + 1)}, zol::WriteSource::kSite, true, id);
    if (submitted.result != zol::SubmitResult::kQueued) {
      figures.failure = "write to device " + std::to_string(id) + " refused";
      return figures;
    }
    const std::optional<Clock::time_point> arrived = writesSeen.waitForNext(id, before, 60s);
    if (!arrived) {
      figures.failure = "write to device " + std::to_string(id) + " never arrived";
      return figures;
    }
    figures.writeMs.push_back(Ms(*arrived - queued).count());
  }

  // --- one device falls silent, then answers again; of each stretch the
  // first two rounds are left out (one was under way, the next reads the
  // written or recovered devices whole). The stretch after is the one with
  // the machine's load of the moment to compare with.
  auto stretch = [&](uint8_t unanswered) {
    const Clock::time_point from = Clock::now();
    const Clock::time_point giveUp =
        from + std::chrono::milliseconds(
                   static_cast<long>(3 * (kSilentRounds + 2) * (figures.roundMs + 2000)));
    std::vector<Round> found;
    while (found.size() < kSilentRounds + 2 && Clock::now() < giveUp) {
      std::this_thread::sleep_for(200ms);
      found = roundsIn(log->requests(), from, Clock::now(), baud, unanswered);
    }
    if (found.size() >= 2) found.erase(found.begin(), found.begin() + 2);
    return found;
  };
  sim.device(kSilentId - 1).setSilent(true);
  const std::vector<Round> silentRounds = stretch(kSilentId);
  sim.device(kSilentId - 1).setSilent(false);
  const std::vector<Round> afterRounds = stretch(0);
  modbus.stop();
  if (silentRounds.size() < kSilentRounds || afterRounds.size() < kSilentRounds) {
    figures.failure = "too few rounds with a silent device or after it";
    return figures;
  }
  figures.silentRoundMs = median(periodsOf(silentRounds));
  wire.clear();
  for (const Round& round : silentRounds) {
    wire.push_back(round.wireMs);
    const auto asked = round.requestsTo.find(kSilentId);
    figures.silentRequestsMax = std::max(
        figures.silentRequestsMax, asked == round.requestsTo.end() ? size_t{0} : asked->second);
  }
  figures.silentWireMs = median(wire);
  figures.silentBeyondWireMs = median(beyondWireOf(silentRounds));
  figures.afterBeyondWireMs = median(beyondWireOf(afterRounds));
  figures.ok = true;
  return figures;
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = zol::bench::checkArguments(
          argc, argv, "[seconds]", 1,
          "  polls 32 simulated devices paced at 19200 and 9600 baud, 8E1, for `seconds`\n"
          "  (default 130, at least 65) each before the writes and the silent device,\n"
          "  then runs zol-server (built beside it) with 32 devices and with one\n"))
    return *done;
  std::chrono::seconds healthy{130};
  if (argc > 1) {
    char* end = nullptr;
    const long value = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || value < 65 || value > 3600) {
      std::fprintf(stderr, "bench_line: seconds must be 65 to 3600\n");
      return 2;
    }
    healthy = std::chrono::seconds(value);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string server = (std::filesystem::path(argv[0]).parent_path() / "zol-server").string();

  bool met = true;
  for (int32_t baud : {19200, 9600}) {
    const LineFigures f = runLine(baud, healthy);
    if (!f.ok) {
      std::fprintf(stderr, "bench_line at %d baud: %s\n", baud, f.failure.c_str());
      return 1;
    }
    std::printf("%d baud, %d devices, %zu rounds in %lld s, settings share %zu blocks a device\n",
                baud, kDevices, f.rounds, static_cast<long long>(healthy.count()), f.settingsShare);
    const double refreshGoal = std::max(1000.0, 1.15 * f.wireMs);
    std::printf(
        "  round: median %.0f ms from start to start; its requests and replies %.0f ms, their "
        "wire time %.0f ms (%.2fx)\n",
        f.roundMs, f.readsMs, f.wireMs, f.readsMs / f.wireMs);
    const bool refreshMet = f.refreshWorstMedianMs <= refreshGoal;
    std::printf(
        "  readings refresh: worst device's median %.0f ms (id %d), longest %.0f ms; goal <= %.0f "
        "ms (max of 1 s and 1.15 x wire) %s\n",
        f.refreshWorstMedianMs, f.refreshWorstId, f.refreshMaxMs, refreshGoal, verdict(refreshMet));
    const bool settingsMet = f.settingsGapMs <= 60000;
    std::printf(
        "  settings: longest stretch without a read of one block %.1f s (id %d, block %zu); goal "
        "<= 60 s %s\n",
        f.settingsGapMs / 1000, f.settingsGapId, f.settingsGapBlock, verdict(settingsMet));
    const double writeMax = *std::max_element(f.writeMs.begin(), f.writeMs.end());
    const bool writeMet = writeMax <= f.roundMs;
    std::printf(
        "  write queued -> device: median %.0f ms, max %.0f ms of %zu; goal <= one round "
        "(%.0f ms) %s\n",
        median(f.writeMs), writeMax, f.writeMs.size(), f.roundMs, verdict(writeMet));
    const double added = f.silentBeyondWireMs - f.afterBeyondWireMs;
    const bool silentMet = added <= kTimeoutSlack * f.timeoutMs && f.silentRequestsMax == 1;
    std::printf(
        "  id %d silent: round %.0f ms (wire %.0f ms); beyond the wire %.0f ms against %.0f ms "
        "once it answers again (%.0f ms before), +%.0f ms; requests to it a round at most %zu; "
        "goal <= one time-out (%d ms, x %.2f) and one request %s\n",
        kSilentId, f.silentRoundMs, f.silentWireMs, f.silentBeyondWireMs, f.afterBeyondWireMs,
        f.beyondWireMs, added, f.silentRequestsMax, f.timeoutMs, kTimeoutSlack, verdict(silentMet));
    met = met && refreshMet && settingsMet && writeMet && silentMet;
  }

  const zol::bench::ServerMemory one = zol::bench::measureServerMemory(server, 1, 19200);
  const zol::bench::ServerMemory line = zol::bench::measureServerMemory(server, kDevices, 19200);
  if (one.residentKiB < 0 || line.residentKiB < 0) {
    std::fprintf(stderr, "bench_line: %s\n",
                 (one.residentKiB < 0 ? one.failure : line.failure).c_str());
    return 1;
  }
  std::printf("zol-server VmRSS: %ld KiB with 1 device, %ld KiB with %d (+%ld KiB, %.2fx)\n",
              one.residentKiB, line.residentKiB, kDevices, line.residentKiB - one.residentKiB,
              static_cast<double>(line.residentKiB) / static_cast<double>(one.residentKiB));
  std::printf("%s\n", met ? "all goals met" : "GOAL MISSED");
  return met ? 0 : 2;
}
