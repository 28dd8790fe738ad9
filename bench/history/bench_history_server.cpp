// The history's downloads against a running zol-server on a 400-day file:
// five 31-day CSVs and five extreme-range JSON requests at once, with
// "/status.cgi" asked every 20 ms meanwhile. Prints the server's peak resident
// memory (VmHWM) over its idle one and the status replies' 99th percentile.
//
//   bench_history_server [waves [zol-server]]   (defaults 3, the zol-server built beside it)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/processes.h"
#include "synthetic_history.h"
#include "tools/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int64_t kDay = 86400000;
// The most the server's peak resident memory (VmHWM) may grow over its idle figure for the run to
// pass: 16 MiB, expressed in KiB because /proc reports KiB.
constexpr long kMemoryGoalKiB = 16 * 1024;
constexpr double kStatusGoalMs = 50;

// Wall-clock rather than steady time, because the history queries below take their range in
// milliseconds since the epoch.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"), or -1.
long statusKiB(pid_t pid, const std::string& field) {
  // If the process is gone, the file does not open, the loop reads nothing and the result is -1,
  // the same as for a missing field.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // A starts-with test on the field name plus its colon; strtol skips the following whitespace
    // and stops at " kB", so "VmHWM:\t  12345 kB" gives 12345.
    if (line.rfind(field + ":", 0) == 0) {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// A status of 0 means the connection or the send failed, or the reply did not start with an
// HTTP/1.1 status line.
struct Answer {
  int status = 0;
  size_t bytes = 0;      // everything received, headers included
  bool chunked = false;  // Transfer-Encoding: chunked
  bool whole = false;    // closed after the last chunk (or any reply not chunked)
  std::string head;      // the start of the reply
  double ms = 0;
};

// One GET on its own connection, read to the end; only the start and the
// last bytes are kept, so a long download costs the bench no memory.
Answer get(int port, const std::string& target) {
  Answer answer;
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  // Connection: close makes the server end the connection after its reply, which is what ends the
  // receive loop below.
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return answer;
  }
  std::string tail;
  char buffer[65536];
  // Reads until the peer closes (0) or an error (negative); either way the answer is judged on
  // what arrived.
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    // Appends only while fewer than 4096 bytes are kept, each read adding at most 4096, so the
    // headers are kept while the body of a long download is not.
    if (answer.head.size() < 4096) {
      answer.head.append(buffer, std::min<size_t>(static_cast<size_t>(got), 4096));
    }
    answer.bytes += static_cast<size_t>(got);
    tail.append(buffer, static_cast<size_t>(got));
    // Keeps the last 16 bytes, enough to find the 5-byte final chunk even when it arrives split
    // across two reads.
    if (tail.size() > 16) tail.erase(0, tail.size() - 16);
  }
  ::close(fd);
  answer.ms = Ms(Clock::now() - start).count();
  // atoi stops at the space after the code: "HTTP/1.1 200 OK" gives 200.
  if (answer.head.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(answer.head.c_str() + 9);
  answer.chunked = answer.head.find("Transfer-Encoding: chunked\r\n") != std::string::npos;
  // A chunked reply counts as whole only if it ends with the zero-length last chunk; a reply that
  // is not chunked always counts as whole.
  answer.whole =
      !answer.chunked || (tail.size() >= 5 && tail.substr(tail.size() - 5) == "0\r\n\r\n");
  return answer;
}

// Takes the element at floor(p * n), capped at n - 1: with 200 values p = 0.99 picks index 198, p
// = 1.0 the maximum, and p = 0.5 with 4 values the upper middle one. No values give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  // A missing or non-numeric count gives at least one wave.
  const int waves = std::max(argc > 1 ? std::atoi(argv[1]) : 3, 1);
  const std::string server =
      argc > 2 ? argv[2] : (fs::path(argv[0]).parent_path() / "zol-server").string();
  // mkdtemp replaces the XXXXXX in place, hence the writable string.
  std::string pattern = (fs::temp_directory_path() / "zol-bench-history-server-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path settings = dir / "zol.INI";
  const fs::path file = dir / "zol.INI.history.sqlite";

  std::string error;
  if (!zol::bench::makeSyntheticHistory(file, {}, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  zol::sim::SimulatorConfig simConfig;
  simConfig.demo = true;
  zol::sim::Simulator sim(simConfig);
  if (!sim.start()) {
    std::fprintf(stderr, "simulator did not start: %s\n", sim.lastError().c_str());
    return 1;
  }
  const int port = zol::bench::freeLoopbackPort();
  // The server's output goes to a log in the temporary directory, which is named in the error
  // below when no decode comes.
  const pid_t pid = zol::bench::spawnLogged(
      {server, "--port", sim.portPath(), "--id", "1", "--http-port", std::to_string(port), "--https-port", "0",
       "--no-browser", "--settings", settings.string(), "--history", file.string()},
      (dir / "server.log").string());
  if (pid < 0) {
    std::fprintf(stderr, "%s did not start\n", server.c_str());
    return 1;
  }
  // SIGTERM, then a wait so the process is reaped before its directory is removed.
  auto stopServer = [&] {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  };
  // Polling the device, then idle for a few seconds: the memory the program keeps anyway.
  const auto decodedBy = Clock::now() + 60s;
  auto decoded = [&] {
    const std::string head = get(port, "/status.cgi").head;
    // Looks only at the kept start of the reply; 16 is the length of the quoted key with its
    // colon. A failed request has an empty head and counts as not decoded, so the loop keeps
    // asking until the deadline.
    const size_t at = head.find("\"msSinceDecode\":");
    return at != std::string::npos && head.compare(at + 16, 4, "null") != 0;
  };
  while (!decoded()) {
    if (Clock::now() > decodedBy) {
      std::fprintf(stderr, "no decode within a minute: see %s\n", (dir / "server.log").c_str());
      stopServer();
      return 1;
    }
    std::this_thread::sleep_for(100ms);
  }
  // The same status requests without downloads first: what the machine's
  // own load gives them.
  std::vector<double> idleMs;
  for (const auto idleUntil = Clock::now() + 8s; Clock::now() < idleUntil;) {
    const Answer a = get(port, "/status.cgi");
    if (a.status == 200) idleMs.push_back(a.ms);
    std::this_thread::sleep_for(20ms);
  }
  // Read before any download, so the difference with the later VmHWM is the peak the downloads
  // added.
  const long idleHwm = statusKiB(pid, "VmHWM"), idleRss = statusKiB(pid, "VmRSS");

  // "/status.cgi" every 20 ms while the downloads run.
  std::atomic<bool> loading{true};
  std::vector<double> statusMs;
  int statusFailed = 0;
  // statusMs and statusFailed are written only by this thread and read by main only after
  // poller.join().
  std::thread poller([&] {
    while (loading) {
      const Answer a = get(port, "/status.cgi");
      if (a.status == 200) {
        statusMs.push_back(a.ms);
      } else {
        ++statusFailed;
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  // One end time for every request, so all waves ask for the same ranges.
  const int64_t to = nowMs();
  const std::string csv = "/history.cgi?from=" + std::to_string(to - 31 * kDay) +
                          "&to=" + std::to_string(to) + "&format=csv";
  // 3660 days back, far wider than the 400 days in the file.
  const std::string widest = "/history.cgi?from=" + std::to_string(to - 3660 * kDay) +
                             "&to=" + std::to_string(to) + "&points=2000";
  // The two extreme values of a 64-bit integer, asking for a single point.
  const std::string overflowing =
      "/history.cgi?from=-9223372036854775808&to=9223372036854775807&points=1";
  std::mutex mutex;
  std::vector<Answer> csvAnswers, jsonAnswers;
  const auto loadStart = Clock::now();
  for (int wave = 0; wave < waves; ++wave) {
    std::vector<std::thread> clients;
    // Each wave starts ten clients together: five CSVs and five JSON requests, the even i (0, 2,
    // 4) asking for the widest range and the odd ones for the extreme one.
    for (int i = 0; i < 5; ++i) {
      clients.emplace_back([&] {
        const Answer a = get(port, csv);
        std::lock_guard lock(mutex);
        csvAnswers.push_back(a);
      });
      clients.emplace_back([&, i] {
        const Answer a = get(port, i % 2 ? overflowing : widest);
        std::lock_guard lock(mutex);
        jsonAnswers.push_back(a);
      });
    }
    // Each wave is joined before the next, so at most ten downloads run at once.
    for (std::thread& t : clients) t.join();
  }
  const double loadS = Ms(Clock::now() - loadStart).count() / 1000;
  loading = false;
  poller.join();
  // Taken after the poller stops, so VmHWM covers every wave.
  const long loadHwm = statusKiB(pid, "VmHWM"), afterRss = statusKiB(pid, "VmRSS");
  stopServer();

  std::printf(
      "bench_history_server: zol-server on a synthetic 400 days (the last 7 a reading a second)\n");
  // Each kind of answer once, with how often it came and its median time.
  auto kindOf = [](const Answer& a) {
    return std::to_string(a.status) + ", " + std::to_string(a.bytes) + " bytes, " +
           (a.chunked ? "chunked" : "not chunked") + ", " + (a.whole ? "whole" : "CUT");
  };
  // Kinds are listed in the order first seen, each with its count and its median time.
  auto summary = [&](const char* what, const std::vector<Answer>& answers) {
    std::vector<std::string> kinds;
    for (const Answer& a : answers) {
      if (std::find(kinds.begin(), kinds.end(), kindOf(a)) == kinds.end())
        kinds.push_back(kindOf(a));
    }
    for (const std::string& kind : kinds) {
      std::vector<double> ms;
      for (const Answer& a : answers) {
        if (kindOf(a) == kind) ms.push_back(a.ms);
      }
      std::printf("  %-12s %2zu x %s, median %.0f ms\n", what, ms.size(), kind.c_str(),
                  percentile(ms, 0.5));
    }
  };
  summary("31-day CSV", csvAnswers);
  summary("JSON", jsonAnswers);
  const long growth = loadHwm - idleHwm;
  const double p99 = percentile(statusMs, 0.99);
  std::printf("%d waves of 5 CSVs and 5 JSON requests at once lasted %.1f s\n", waves, loadS);
  std::printf("VmHWM idle %ld KiB, after the load %ld KiB: %+ld KiB (goal <= +%ld KiB) %s\n",
              idleHwm, loadHwm, growth, kMemoryGoalKiB,
              growth <= kMemoryGoalKiB ? "met" : "MISSED");
  std::printf("VmRSS idle %ld KiB, after the load %ld KiB\n", idleRss, afterRss);
  std::printf(
      "/status.cgi meanwhile: %zu answered, %d failed, median %.1f ms, p99 %.1f ms, max %.1f ms "
      "(goal p99 < %.0f ms) %s\n",
      statusMs.size(), statusFailed, percentile(statusMs, 0.5), p99, percentile(statusMs, 1.0),
      kStatusGoalMs, p99 < kStatusGoalMs && statusFailed == 0 ? "met" : "MISSED");
  std::printf("/status.cgi before, without downloads: %zu answered, median %.1f ms, p99 %.1f ms\n",
              idleMs.size(), percentile(idleMs, 0.5), percentile(idleMs, 0.99));
  std::error_code ec;
  fs::remove_all(dir, ec);
  // The answer kinds are only printed; the exit code is 0 only if the memory growth, the status
  // p99 and the count of failed status requests all meet their goals, and 2 otherwise.
  return growth <= kMemoryGoalKiB && p99 < kStatusGoalMs && statusFailed == 0 ? 0 : 2;
}
