// Times a parameter file's export (one whole poll, the file written) and the
// import of a file that differs from the device in every key (the writes, the
// read-back poll) through the device thread, against the simulator pacing its
// replies at 19200 baud, even parity (11 bits a byte), with a 2 ms
// turnaround; each figure beside the wire time of the frames it needs.
// Usage: bench_params [rounds]   (default 9)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text_file.h"
#include "bench/common/command_line.h"
#include "cli/device_session.h"
#include "params/apply.h"
#include "params/diff.h"
#include "params/parameter_file.h"
#include "tools/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int32_t kBaud = 19200;
constexpr std::chrono::milliseconds kTurnaround{2};
constexpr uint8_t kId = 1;
constexpr double kGoal = 1.5;

double wireMs(size_t bytes) {
  return bytes * 11 * 1000.0 / kBaud;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A file that differs from `record` in every key, each display set included.
zol::ParameterFile everyKeyOther(const zol::DATA_ZOL& record, int round) {
  zol::ParameterFile file = zol::parameterFileOf(record, "2026-03-01T09:30:00Z");
  for (const zol::SettingField& row : zol::kWritableSettings) {
    const size_t i = zol::writableIndex(row);
    int64_t& v = file.settings[i];
    if (row.conversion == zol::Conversion::kWord) {
      for (size_t c = 0; c < row.wordCount(); ++c) {
        if (row.words[c].field != v) {
          v = row.words[c].field;
          break;
        }
      }
    } else if (row.conversion == zol::Conversion::kParity) {
      v = v == 0 ? 1 : 0;
    } else if (row.key == "display_mode") {
      v = zol::displaySetInUse(v) == 1 ? 2 : 1;
    } else {
      v = v == 5 ? 6 : 5;  // never 1, which a connect key keeps as 3
    }
    for (size_t set = 0; set < 3 && row.perSet; ++set) {
      file.displaySets[set][i] = file.displaySets[set][i] == 10 + round % 2 ? 12 : 10 + round % 2;
    }
  }
  const size_t inUse = zol::displaySetInUse(
      file.settings[zol::writableIndex(*zol::findWritableSetting("display_mode"))]);
  for (const zol::SettingField& row : zol::kWritableSettings) {
    if (row.perSet)
      file.settings[zol::writableIndex(row)] = file.displaySets[inUse][zol::writableIndex(row)];
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = zol::bench::checkArguments(
          argc, argv, "[ROUNDS]", 1,
          "  medians of ROUNDS parameter exports and imports (default 9) on the paced simulator\n"))
    return *done;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  zol::sim::SimulatorConfig config;
  config.slaveId = kId;
  config.paced = true;
  config.baudRate = kBaud;
  config.turnaround = kTurnaround;
  zol::sim::Simulator sim(config);
  if (!sim.start()) {
    std::fprintf(stderr, "simulator did not start: %s\n", sim.lastError().c_str());
    return 1;
  }
  const double turnaroundMs = Ms(kTurnaround).count();
  double pollWire = 0;
  for (const zol::RegisterBlock& block : zol::kRegisterBlocks) {
    pollWire += wireMs(8 + 5 + 2 * static_cast<size_t>(block.count)) + turnaroundMs;
  }
  const double writeWire = wireMs(8 + 8) + turnaroundMs;

  // The whole command as "zol-server --export" runs it: the search of one id,
  // the version, the first poll, the file. The device thread's own pauses
  // before the version (200 + 50 ms) are not line time.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("bench-params-" + std::to_string(getpid()) + ".json");
  zol::DeviceSessionOptions options;
  options.ports = {sim.portPath()};
  options.id = kId;
  options.line = {kBaud, 2, 0, 8};
  options.device.timings.beforeScan = std::chrono::milliseconds(0);
  options.device.timings.holdFoundPort = std::chrono::milliseconds(0);
  options.device.timings.afterEachPort = std::chrono::milliseconds(0);
  options.device.timings.afterScan = std::chrono::milliseconds(0);
  const Clock::time_point began = Clock::now();
  zol::DeviceSession session(options);
  std::string error;
  if (!session.connect(error)) {
    std::fprintf(stderr, "no device: %s\n", error.c_str());
    return 1;
  }
  zol::DATA_ZOL record = *session.state().decodedRecord();
  if (!zol::replaceFileAtomically(file,
                                  zol::parameterFileText(zol::parameterFileOf(record, "x")))) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  const double wholeExport = Ms(Clock::now() - began).count();
  std::printf(
      "whole export command (scan, search of one id, version, poll, file): %.1f ms, of "
      "which 250 ms are the device thread's pauses before the version read\n",
      wholeExport);

  // The export proper, round by round: a poll asked for, decoded, the file written.
  zol::DeviceState& state = session.state();
  std::vector<double> exports;
  for (int k = 0; k < rounds; ++k) {
    const Clock::time_point start = Clock::now();
    const uint64_t before = state.lastDecode().count;
    state.requestPoll();
    std::optional<zol::DecodeMark> mark;
    do {
      mark = state.waitForDecode(before, Clock::now() + std::chrono::seconds(10));
    } while (mark && !mark->complete);
    if (!mark) {
      std::fprintf(stderr, "no decode\n");
      return 1;
    }
    record = *state.decodedRecord();
    zol::replaceFileAtomically(file, zol::parameterFileText(zol::parameterFileOf(record, "x")));
    exports.push_back(Ms(Clock::now() - start).count());
  }

  // The import of a file that differs in every key: each write, then the read-back poll.
  std::vector<double> imports;
  size_t writes = 0;
  for (int k = 0; k < rounds; ++k) {
    record = *state.decodedRecord();
    const std::vector<zol::SettingChange> changes =
        zol::parameterDifferences(everyKeyOther(record, k), record);
    writes = changes.size();
    const Clock::time_point start = Clock::now();
    const zol::ApplyReport report =
        zol::applySettingChanges(state, changes, zol::LineKeys::all(), {});
    imports.push_back(Ms(Clock::now() - start).count());
    if (!report.allConfirmed()) {
      std::fprintf(stderr, "import round %d: %s\n", k, report.summary().c_str());
      return 1;
    }
  }
  std::filesystem::remove(file);

  const double exportMs = median(exports);
  const double importMs = median(imports);
  const double importWire = writes * writeWire + pollWire;
  const double exportRatio = exportMs / pollWire;
  const double importRatio = importMs / importWire;
  std::printf(
      "export (one whole poll, the file written), median of %d: %.1f ms, wire %.1f ms "
      "(16 reads + turnarounds): %.2fx (goal <= %.1fx)\n",
      rounds, exportMs, pollWire, exportRatio, kGoal);
  std::printf(
      "import of %zu differences, median of %d: %.1f ms, wire %.1f ms (%zu writes + one "
      "poll, turnarounds included): %.2fx (goal <= %.1fx)\n",
      writes, rounds, importMs, importWire, writes, importRatio, kGoal);
  const bool met = exportRatio <= kGoal && importRatio <= kGoal;
  std::printf("%s\n", met ? "goals met" : "goal missed");
  return met ? 0 : 2;
}
