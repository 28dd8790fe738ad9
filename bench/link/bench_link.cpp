// Times the link against the simulator pacing its replies at 19200 baud,
// even parity (11 bits a byte), with a fixed turnaround, and compares each
// figure with what the line itself costs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/command_line.h"
#include "device/register_image.h"
#include "link/crc.h"
#include "link/line_silence.h"
#include "link/rtu_link.h"
#include "link/transport.h"
#include "tools/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int32_t kBaud = 19200;
constexpr std::chrono::milliseconds kTurnaround{2};
constexpr int kRounds = 15;

// Each byte costs 11 bits on this line; 8 bytes take 8 * 11 * 1000 / 19200 = 4.58 ms.
double wireMs(size_t bytes) {
  return bytes * 11 * 1000.0 / kBaud;
}

// Taken by value so the caller's vector keeps its order; with 15 rounds this returns index 7.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Run>
double medianMs(Run run) {
  std::vector<double> times;
  for (int k = 0; k < kRounds; ++k) {
    const Clock::time_point began = Clock::now();
    // A single failed run returns -1, which the exception and version checks reject through their
    // `> 0` tests.
    if (!run()) return -1;
    times.push_back(Ms(Clock::now() - began).count());
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  // A returned value means the arguments were handled or rejected, and main exits with it.
  if (const auto done = zol::bench::checkArguments(
          argc, argv, "", 0, "  times the link against the paced simulator; takes no arguments\n"))
    return *done;
  zol::sim::SimulatorConfig config;
  config.paced = true;
  config.baudRate = kBaud;
  config.turnaround = kTurnaround;
  zol::sim::Simulator sim(config);
  if (!sim.start()) {
    std::fprintf(stderr, "simulator did not start\n");
    return 1;
  }
  zol::RtuLink link;
  if (link.OpenPort(sim.portPath(), kBaud, 2, 0, 8, 1000) != 0) {
    std::fprintf(stderr, "cannot open %s\n", sim.portPath().c_str());
    return 1;
  }
  const double turnaroundMs = Ms(kTurnaround).count();
  bool met = true;

  // The sixteen block reads of one poll turn, by the link and, in alternate
  // rounds, as bare exchanges on the transport: the same bytes with no
  // framing or checks, which shows what the link itself adds.
  zol::RegisterImage image{};
  // Each request after the 3.5 quiet characters the line needs.
  const auto silence = zol::interFrameSilence(kBaud);
  // Expected poll time: per block, the silence, an 8-byte request, a reply of 5 + 2n bytes and the
  // turnaround. A 10-register block is 33 bytes, or 18.9 ms on the wire.
  double pollWire = 0;
  for (const zol::RegisterBlock& block : zol::kRegisterBlocks) {
    pollWire +=
        Ms(silence).count() + wireMs(8 + 5 + 2 * static_cast<size_t>(block.count)) + turnaroundMs;
  }
  std::vector<double> linkTimes;
  std::vector<double> bareTimes;
  // `met` ends the rounds at the first failed read or reopen.
  for (int round = 0; round < kRounds && met; ++round) {
    Clock::time_point began = Clock::now();
    for (const zol::RegisterBlock& block : zol::kRegisterBlocks) {
      met &= link.ReadRegisters(image.data() + block.imageOffset, 1, block.functionCode,
                                block.firstRegister, block.count)
                 .ok();
    }
    linkTimes.push_back(Ms(Clock::now() - began).count());

    // The link lets go of the port so the bare transport can open the same one; it is reopened
    // after the bare pass.
    link.ClosePort();
    const std::unique_ptr<zol::Transport> bare = zol::makeSerialTransport();
    met &= bare->open(sim.portPath(), {kBaud, 2, 0, 8}) == zol::OpenResult::kOk;
    began = Clock::now();
    for (const zol::RegisterBlock& block : zol::kRegisterBlocks) {
      // Id 1, the function, the first register high byte first, then a zero high byte and the
      // count's low byte.
      uint8_t request[8] = {1,
                            block.functionCode,
                            static_cast<uint8_t>(block.firstRegister >> 8),
                            static_cast<uint8_t>(block.firstRegister),
                            0,
                            static_cast<uint8_t>(block.count)};
      const uint16_t crc = zol::Crc16(request, 6);
      // The CRC is stored high byte first in bytes 6 and 7.
      request[6] = static_cast<uint8_t>(crc >> 8);
      request[7] = static_cast<uint8_t>(crc);
      uint8_t reply[256];
      size_t got = 0;
      // The same quiet time the expected poll time includes, so both passes wait alike.
      std::this_thread::sleep_for(silence);
      bare->write(request, 8, std::chrono::milliseconds(5000));
      // Waits for the reply length a full block read has; neither the result nor `got` is checked,
      // so this pass times bytes only.
      bare->read(reply, 5 + 2 * static_cast<size_t>(block.count), got,
                 Clock::now() + std::chrono::seconds(1));
    }
    bareTimes.push_back(Ms(Clock::now() - began).count());
    bare->close();
    met &= link.OpenPort(sim.portPath(), kBaud, 2, 0, 8, 1000) == 0;
  }
  if (!met) {
    std::fprintf(stderr, "poll failed\n");
    return 1;
  }
  const double poll = median(linkTimes);
  const double bare = median(bareTimes);
  const double pollRatio = poll / pollWire;
  // The link may spend at most 10% above silences, wire and turnarounds.
  met &= pollRatio <= 1.10;
  std::printf(
      "poll of 16 blocks: %.2f ms, silences + wire + turnarounds %.2f ms, ratio %.3f (goal <= "
      "1.10)\n",
      poll, pollWire, pollRatio);
  std::printf("  the same exchanges on the bare transport: %.2f ms (link / bare %.3f)\n", bare,
              poll / bare);

  // A block the device refuses: the 5-byte exception reply ends the exchange.
  sim.setExceptionRange(2000, 2006);
  // Silence, 8 request bytes plus a 5-byte exception reply (13 bytes, 6.77 ms), the turnaround,
  // and 5 ms of slack.
  const double exceptionBudget = Ms(silence).count() + wireMs(8 + 5) + turnaroundMs + 5;
  const double exception = medianMs([&] {
    return link.ReadRegisters(image.data() + 62, 1, 3, 2000, 7).code == zol::kLinkTooShort;
  });
  sim.clearExceptionRange();
  met &= exception > 0 && exception <= exceptionBudget;
  std::printf("exception reply: %.2f ms, silence + frames + turnaround + 5 ms %.2f ms (goal <=)\n",
              exception, exceptionBudget);

  // The version exchange, whose reply length is not announced.
  std::string text;
  const double version = medianMs([&] { return link.ReadVersion(1, text).ok(); });
  met &= version > 0 && version < 100;
  // The reply is counted as the text plus 6 bytes, and the printed wire time adds 6 more bytes for
  // the other direction.
  const size_t replyBytes = text.size() + 6;
  std::printf("version: %.2f ms for a %zu-byte reply, wire + turnaround %.2f ms (goal < 100 ms)\n",
              version, replyBytes, wireMs(6 + replyBytes) + turnaroundMs);

  std::printf("medians of %d rounds; %s\n", kRounds, met ? "all goals met" : "GOAL MISSED");
  // Exit 2 separates a missed goal from the setup and poll failures that exit 1.
  return met ? 0 : 2;
}
