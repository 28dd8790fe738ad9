// Slow clients against the web server: 40 sockets from 127.0.0.2 trickle
// their requests a byte a second (half of them the head, half a body after a
// whole head) and are reopened as soon as the server closes them, while one
// client on 127.0.0.1 makes plain requests one after another. Prints the
// client's latency and the attack's figures. Goal: the client's p99 < 1 s.
// Usage: bench_slow_clients [seconds] [slow sockets]   (defaults 20 and 40)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/command_line.h"
#include "device/device_state.h"
#include "web/http_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int connectFrom(const char* source, uint16_t port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The attack: every socket sends one more byte a second and is reopened when
// the server closes it.
struct SlowSockets {
  uint16_t port;
  int count;
  std::atomic<bool> stop{false};
  std::atomic<long> opened{0};
  std::atomic<long> bytesSent{0};

  void run() {
    const std::string head = "GET /get_temp_hum.cgi HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
    const std::string bodyHead =
        "POST /index.html HTTP/1.1\r\nHost: localhost\r\nContent-Length: 60000\r\n\r\n";
    struct Slot {
      int fd = -1;
      size_t sent = 0;
      Clock::time_point next;
    };
    std::vector<Slot> slots(static_cast<size_t>(count));
    auto open = [&](Slot& slot, size_t index) {
      slot.fd = connectFrom("127.0.0.2", port, false);
      slot.sent = 0;
      slot.next = Clock::now();
      ++opened;
      // Every other one sends a whole head at once, then trickles a body.
      if (slot.fd >= 0 && index % 2 == 1) {
        pollfd p{slot.fd, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        if (::send(slot.fd, bodyHead.data(), bodyHead.size(), MSG_NOSIGNAL) > 0) ++bytesSent;
      }
    };
    for (size_t i = 0; i < slots.size(); ++i) open(slots[i], i);
    std::vector<pollfd> polled(slots.size());
    while (!stop.load()) {
      for (size_t i = 0; i < slots.size(); ++i) polled[i] = {slots[i].fd, POLLIN, 0};
      ::poll(polled.data(), polled.size(), 50);
      const auto now = Clock::now();
      for (size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        char scratch[512];
        const bool ended = slot.fd < 0 || (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (ended && (slot.fd < 0 || ::recv(slot.fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0)) {
          if (slot.fd >= 0) ::close(slot.fd);
          open(slot, i);
          continue;
        }
        if (now < slot.next) continue;
        const char byte = i % 2 == 1 ? 'x' : head[std::min(slot.sent, head.size() - 1)];
        if (::send(slot.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++slot.sent;
          ++bytesSent;
        }
        slot.next = now + 1s;
      }
    }
    for (Slot& slot : slots) {
      if (slot.fd >= 0) ::close(slot.fd);
    }
  }
};

// One request on its own connection; the time to the whole reply, or a
// negative time when it failed or took longer than 30 s.
double timedRequest(uint16_t port) {
  const auto start = Clock::now();
  const int fd = connectFrom("127.0.0.1", port, true);
  if (fd < 0) return -1;
  const std::string request = "GET /get_temp_hum.cgi HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::string reply;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
    char buffer[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(start + 30s - Clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      reply.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  if (reply.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = zol::bench::checkArguments(argc, argv, "[SECONDS [SOCKETS]]", 2,
                                                   "  measures for SECONDS (default 20) while "
                                                   "SOCKETS (default 40) trickle their requests\n"))
    return *done;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int slowCount = argc > 2 ? std::atoi(argv[2]) : 40;

  zol::DeviceState state;
  state.updateRecord([](zol::DATA_ZOL& d) {
    d.temperature = 231;
    d.humidity = 455;
    d.stateRe1 = "ON";
    d.stateRe2 = "OFF";
  });
  zol::WebServerConfig config;
  config.port = 0;
  config.webFolder = "/nonexistent";
  zol::HttpServer server(state, config);
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const uint16_t port = server.port();

  SlowSockets slow{port, slowCount};
  std::thread attack([&] { slow.run(); });
  std::this_thread::sleep_for(2s);  // let the attack settle in

  // A page polling the device: one request, then a pause of 50 ms.
  std::vector<double> latencies;
  int failed = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    const double ms = timedRequest(port);
    if (ms < 0) {
      ++failed;
    } else {
      latencies.push_back(ms);
    }
    std::this_thread::sleep_for(50ms);
  }
  slow.stop.store(true);
  attack.join();
  server.stop();

  std::printf("load average: %s", [] {
    static char line[128] = "?\n";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (!std::fgets(line, sizeof line, f)) line[0] = 0;
      std::fclose(f);
    }
    return line;
  }());
  std::printf("slow sockets from 127.0.0.2: %d at a time, %ld opened in %d s, %ld bytes sent\n",
              slowCount, slow.opened.load(), seconds + 2, slow.bytesSent.load());
  if (latencies.empty()) {
    std::printf("client on 127.0.0.1: no request answered, %d failed (goal: p99 < 1000 ms)\n",
                failed);
    return 2;
  }
  const double p99 = percentile(latencies, 0.99);
  std::printf(
      "client on 127.0.0.1: %zu requests answered, %d failed; median %.2f ms, p99 %.2f ms, max "
      "%.2f ms (goal: p99 < 1000 ms, none failed)\n",
      latencies.size(), failed, percentile(latencies, 0.5), p99,
      *std::max_element(latencies.begin(), latencies.end()));
  return p99 < 1000 && failed == 0 ? 0 : 2;
}
