// Times a scan of ids 1..247 against the simulator pacing a line of a few
// devices at 19200 and at 9600 baud, even parity (11 bits a byte), and
// compares it with what the line itself costs: a time-out for every id, and
// every byte both ways with the 3.5 quiet characters before each request.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/command_line.h"
#include "device/bus_scan.h"
#include "link/line_silence.h"
#include "link/rtu_link.h"
#include "tools/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr uint8_t kDevices[] = {7, 64, 150, 201};
constexpr std::chrono::microseconds kTurnaround{1000};
constexpr double kGoal = 1.2;
const std::string kVersion = "ZOL-TH v2.14\r\nZOL-2R display";

struct Run {
  double scanMs = 0;
  double goalMs = 0;
  bool found = false;
};

double wireMs(size_t bytes, int32_t baud) {
  return bytes * 11 * 1000.0 / baud;
}

Run scanAt(int32_t baud, std::chrono::milliseconds timeout) {
  zol::sim::SimulatorConfig config;
  for (uint8_t id : kDevices) config.devices.push_back({id, kVersion});
  config.paced = true;
  config.baudRate = baud;
  config.turnaround = kTurnaround;
  zol::sim::Simulator sim(config);
  Run run;
  if (!sim.start()) return run;
  zol::RtuLink link;
  if (link.OpenPort(sim.portPath(), baud, 2, 0, 8, 1000) != zol::kLinkOk) return run;

  const Clock::time_point began = Clock::now();
  const zol::BusScanResult result =
      zol::scanBus(link, {.firstId = 1, .lastId = 247, .timeout = timeout});
  run.scanMs = Ms(Clock::now() - began).count();

  run.found = result.devices.size() == std::size(kDevices) && result.sharedIds.empty();
  for (const zol::FoundDevice& device : result.devices) {
    run.found &= device.versionAsked && device.model == "ZOL-2R display";
  }
  // Every probe (8 bytes) and each found device's reply (7 bytes), version
  // request (6) and reply (the text and 6), each request after its silence.
  const double silenceMs = Ms(zol::interFrameSilence(baud)).count();
  const size_t versionReply = kVersion.size() + 6;
  run.goalMs = 247 * (Ms(timeout).count() + silenceMs + wireMs(8, baud)) +
               std::size(kDevices) * (wireMs(7, baud) + silenceMs + wireMs(6 + versionReply, baud));
  run.goalMs *= kGoal;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = zol::bench::checkArguments(
          argc, argv, "[timeout-ms]", 1,
          "  scans ids 1..247 of a paced simulated line at 19200 and 9600 baud, 8E1,\n"
          "  with the time-out given (default 100 ms, at least 20)\n"))
    return *done;
  std::chrono::milliseconds timeout{100};
  if (argc > 1) {
    char* end = nullptr;
    const long value = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || value < 20 || value > 10000) {
      std::fprintf(stderr, "bench_bus_scan: timeout-ms must be 20 to 10000\n");
      return 2;
    }
    timeout = std::chrono::milliseconds(value);
  }
  std::printf("bench_bus_scan: ids 1..247, devices at 7, 64, 150, 201, time-out %lld ms\n",
              static_cast<long long>(timeout.count()));
  bool met = true;
  for (int32_t baud : {19200, 9600}) {
    const Run run = scanAt(baud, timeout);
    if (!run.found) {
      std::fprintf(stderr, "scan at %d baud did not find the devices\n", baud);
      return 1;
    }
    const double ratio = run.scanMs / (run.goalMs / kGoal);
    met &= run.scanMs <= run.goalMs;
    std::printf("%6d baud: scan %.0f ms, line time %.0f ms, ratio %.3f (goal <= %.1f)\n", baud,
                run.scanMs, run.goalMs / kGoal, ratio, kGoal);
  }
  std::printf("%s\n", met ? "all goals met" : "GOAL MISSED");
  return met ? 0 : 2;
}
