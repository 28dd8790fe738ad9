// zol-server for a long run against a simulated device that misbehaves now and
// then: readers, a settings writer and slow sockets on the site meanwhile. It
// checks that memory stays flat, that every accepted write reaches the device
// once and in order, that every temperature shown is one the device held, that
// readers are answered in time, and that polling recovers after each fault.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/command_line.h"
#include "bench/common/processes.h"
#include "device/data_zol.h"
#include "tools/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;
using zol::bench::freeLoopbackPort;
using zol::bench::residentKiB;
using zol::bench::spawnLogged;

constexpr int32_t kBaud = 19200;
constexpr auto kTurnaround = 2ms;
constexpr uint16_t kTemperatureRegister = 0;
constexpr uint16_t kHumidityRegister = 10;
// The device thread's pause between turns and a read's time-out.
constexpr double kPauseMs = 1000;
constexpr double kReadTimeoutMs = 1000;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return Ms(to - from).count();
}

// ---------------------------------------------------------------- HTTP client

struct HttpReply {
  bool ok = false;  // a whole reply arrived
  int status = 0;
  std::string head;
  std::string body;
};

std::optional<int> connectLoopback(int port, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval tv{};
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

class HttpClient {
 public:
  explicit HttpClient(int port) : port_(port) {}

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // One request on its own connection. A POST carries a form body and, like
  // every page of the site, an Origin naming the same host.
  HttpReply request(const std::string& method, const std::string& target, const std::string& body,
                    const std::vector<std::string>& extraHeaders = {}) const {
    HttpReply reply;
    const std::optional<int> fd = connectLoopback(port_, 5000ms);
    if (!fd) return reply;
    std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n";
    if (method == "POST") {
      text += "Origin: http://" + host() + "\r\n";
      text += "Content-Type: application/x-www-form-urlencoded\r\n";
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    for (const std::string& header : extraHeaders) text += header + "\r\n";
    text += "\r\n" + body;
    std::string received;
    if (sendAll(*fd, text)) {
      char buffer[4096];
      for (;;) {
        const ssize_t got = ::recv(*fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
      }
    }
    ::close(*fd);
    const size_t end = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    reply.status = std::atoi(received.c_str() + 9);
    reply.head = received.substr(0, end);
    reply.body = received.substr(end + 4);
    const size_t length = reply.head.find("Content-Length: ");
    reply.ok = length == std::string::npos ||
               std::strtoul(reply.head.c_str() + length + 16, nullptr, 10) == reply.body.size();
    return reply;
  }

 private:
  int port_;
};

// The number after "key": in a flat JSON object, if any.
std::optional<long> jsonNumber(const std::string& json, const std::string& key) {
  const std::string needle = "\"" + key + "\":";
  const size_t at = json.find(needle);
  if (at == std::string::npos) return std::nullopt;
  const char* start = json.c_str() + at + needle.size();
  char* end = nullptr;
  const long value = std::strtol(start, &end, 10);
  if (end == start) return std::nullopt;
  return value;
}

std::optional<std::string> jsonText(const std::string& json, const std::string& key) {
  const std::string needle = "\"" + key + "\":\"";
  const size_t at = json.find(needle);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + needle.size();
  const size_t end = json.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return json.substr(start, end - start);
}

// ------------------------------------------------------------- the zol-server

pid_t spawnServer(const std::string& devicePort, int httpPort, const std::string& settings,
                  const std::string& logFile) {
  return spawnLogged({ZOL_SERVER_PATH, "--port", devicePort, "--id", "1", "--http-port",
                      std::to_string(httpPort), "--https-port", "0", "--settings", settings},
                     logFile);
}

// ------------------------------------------------------------- shared records

// Reader latencies, and replies that did not come or made no sense.
class Latencies {
 public:
  void add(double ms) {
    std::lock_guard lock(mutex_);
    values_.push_back(ms);
  }
  void failed(const std::string& why) {
    std::lock_guard lock(mutex_);
    if (failures_++ < 5) std::printf("  reader: %s\n", why.c_str());
  }
  double percentile(double p) {
    std::lock_guard lock(mutex_);
    if (values_.empty()) return 0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return values_.size();
  }
  size_t failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  std::mutex mutex_;
  std::vector<double> values_;
  size_t failures_ = 0;
};

// Every temperature the simulator held; a value is added before it is set.
class HeldTemperatures {
 public:
  void add(int16_t value) {
    std::lock_guard lock(mutex_);
    values_.insert(value);
  }
  bool held(long value) {
    std::lock_guard lock(mutex_);
    return value == zol::kErrorReading || values_.count(value) > 0;
  }

 private:
  std::mutex mutex_;
  std::set<long> values_;
};

// When the server decoded a poll: "/status.cgi" says how long ago, so each
// decode's time is known to within the request's latency.
class Decodes {
 public:
  void seen(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    // A decode follows the last one by a pause of 1000 ms at least; the same
    // decode seen twice differs by the requests' latencies, each of which
    // makes it look later than it was: the earliest estimate stands.
    if (times_.empty() || at - times_.back() > 300ms) {
      times_.push_back(at);
    } else {
      times_.back() = std::min(times_.back(), at);
    }
  }
  std::optional<Clock::time_point> lastAtOrBefore(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> found;
    for (const Clock::time_point t : times_) {
      // Decodes lie 1000 ms apart at least; the margin covers the latency
      // that made the estimate late.
      if (t <= at + 200ms) found = t;
    }
    return found;
  }
  std::vector<Clock::time_point> all() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

struct AcceptedWrite {
  uint16_t registerAddress;
  uint16_t value;
  Clock::time_point at;
};

// Keys whose register does not follow the display set, and values the
// device's own pages would send.
struct WritableKey {
  const char* key;
  uint16_t registerAddress;
  int min;
  int max;
};
constexpr WritableKey kWritableKeys[] = {
    {"brlevel", 3001, 0, 9},
    {"relay1Off", 102, 150, 300},
    {"relay2On", 108, 400, 700},
    {"sens1_id", 111, 1, 30},
};

struct Shared {
  explicit Shared(int port) : client(port) {}
  HttpClient client;
  std::atomic<bool> stop{false};
  Latencies latencies;
  HeldTemperatures temperatures;
  std::atomic<long> wrongTemperatures{0};
  std::atomic<long> wrongHumidities{0};
  std::atomic<long> temperatureReads{0};
  int16_t humidity = 0;
  Decodes decodes;

  // The writer writes only while allowed; the controller takes the mutex to
  // know no write is in flight.
  std::mutex writerMutex;
  bool writesAllowed = false;
  std::vector<AcceptedWrite> accepted;
  long refusedWrites = 0;

  std::atomic<long> slowOpened{0};
  std::atomic<long> slowCutByServer{0};
  std::atomic<long> slowClosedByUs{0};
};

// A timed read: latency recorded, reply checked.
std::optional<HttpReply> timedGet(Shared& shared, const std::string& target) {
  const Clock::time_point begun = Clock::now();
  HttpReply reply = shared.client.request("GET", target, "");
  if (!reply.ok || reply.status != 200) {
    shared.latencies.failed(target + ": " + (reply.ok ? std::to_string(reply.status) : "no reply"));
    return std::nullopt;
  }
  shared.latencies.add(msBetween(begun, Clock::now()));
  return reply;
}

void checkLive(Shared& shared, const std::string& body) {
  const std::optional<long> temperature = jsonNumber(body, "temperature");
  const std::optional<long> humidity = jsonNumber(body, "humidity");
  ++shared.temperatureReads;
  if (!temperature || !shared.temperatures.held(*temperature)) {
    if (shared.wrongTemperatures++ < 5) std::printf("  wrong temperature in %s\n", body.c_str());
  }
  if (!humidity || (*humidity != shared.humidity && *humidity != zol::kErrorReading)) {
    if (shared.wrongHumidities++ < 5) std::printf("  wrong humidity in %s\n", body.c_str());
  }
}

// ----------------------------------------------------------------- the threads

// Reads `target` every `period`, on a fixed schedule.
void reader(Shared& shared, const std::string& target, std::chrono::milliseconds period) {
  Clock::time_point next = Clock::now();
  while (!shared.stop) {
    const std::optional<HttpReply> reply = timedGet(shared, target);
    const Clock::time_point now = Clock::now();
    if (reply && target == "/get_temp_hum.cgi") checkLive(shared, reply->body);
    if (reply && target == "/status.cgi") {
      if (const std::optional<long> ago = jsonNumber(reply->body, "msSinceDecode")) {
        shared.decodes.seen(now - std::chrono::milliseconds(*ago));
      }
    }
    next += period;
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
}

struct Login {
  bool ok = false;
  std::vector<std::string> headers;  // the cookie, and the token when one came
};

Login logIn(const HttpClient& client) {
  Login login;
  const HttpReply reply = client.request("POST", "/password.cgi", "psw:quark");
  if (!reply.ok || reply.body.find("\"pswAnswer\":\"yes\"") == std::string::npos) return login;
  const size_t at = reply.head.find("Set-Cookie: ");
  if (at == std::string::npos) return login;
  const size_t start = at + 12;
  const size_t end = reply.head.find_first_of(";\r", start);
  login.headers.push_back("Cookie: " + reply.head.substr(start, end - start));
  if (const std::optional<std::string> token = jsonText(reply.body, "token")) {
    login.headers.push_back("X-ZOL-Token: " + *token);
  }
  login.ok = true;
  return login;
}

void writer(Shared& shared, uint32_t seed) {
  std::mt19937 random(seed);
  Login login = logIn(shared.client);
  if (!login.ok) std::printf("  writer: login failed\n");
  while (!shared.stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 2500));
    std::lock_guard lock(shared.writerMutex);
    if (!shared.writesAllowed || !login.ok) continue;
    const WritableKey& key = kWritableKeys[random() % std::size(kWritableKeys)];
    const int value = key.min + static_cast<int>(random() % (key.max - key.min + 1));
    const Clock::time_point at = Clock::now();
    HttpReply reply = shared.client.request(
        "POST", "/setdata.cgi", std::string(key.key) + ":" + std::to_string(value), login.headers);
    if (reply.ok && reply.status == 403) {
      // Sessions end after a while idle; log in again and count this one refused.
      login = logIn(shared.client);
    }
    if (reply.ok && reply.status == 200 && reply.body.empty()) {
      shared.accepted.push_back({key.registerAddress, static_cast<uint16_t>(value), at});
    } else {
      ++shared.refusedWrites;
    }
  }
}

// A client that opens a connection, sends part of a request a byte at a time
// and then closes it, or waits for the server to cut it.
void slowSockets(Shared& shared, int port, uint32_t seed) {
  std::mt19937 random(seed);
  const std::string partial = "GET /get_temp_hum.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  while (!shared.stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 4000));
    const std::optional<int> fd = connectLoopback(port, 5000ms);
    if (!fd) continue;
    ++shared.slowOpened;
    const bool waitForCut = random() % 2 == 0;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(500 + random() % 4000);
    bool cut = false;
    for (size_t i = 0; !shared.stop && (waitForCut || Clock::now() < until); ++i) {
      if (!sendAll(*fd, std::string_view(partial).substr(i % partial.size(), 1))) {
        cut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 300));
      char byte;
      const ssize_t got = ::recv(*fd, &byte, 1, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        cut = true;
        break;
      }
      if (waitForCut && Clock::now() > until + 30s) break;  // the server never cut it
    }
    ::close(*fd);
    (cut ? shared.slowCutByServer : shared.slowClosedByUs)++;
  }
}

// ---------------------------------------------------------------- the faults

enum class Fault { kSilence, kException, kCorrupt, kLate, kWrongFunction, kUnplug, kCount };

const char* faultName(Fault fault) {
  switch (fault) {
    case Fault::kSilence:
      return "silence";
    case Fault::kException:
      return "exception range";
    case Fault::kCorrupt:
      return "corrupted CRCs";
    case Fault::kLate:
      return "late replies";
    case Fault::kWrongFunction:
      return "wrong function codes";
    case Fault::kUnplug:
      return "unplug and replug";
    case Fault::kCount:
      break;
  }
  return "?";
}

// Sleeps in small steps until `until` or the end of the run.
void sleepUntil(Clock::time_point until, const Shared& shared) {
  while (!shared.stop && Clock::now() < until) std::this_thread::sleep_for(50ms);
}

// Waits until the simulator has answered `count` more requests; false on a deadline.
bool waitForReplies(zol::sim::Simulator& sim, size_t count) {
  return sim.waitForRequests(sim.requestCount() + count, 60s);
}

// Injects one fault and returns when it has ended: the moment from which the
// device answers every request again.
Clock::time_point injectFault(Fault fault, zol::sim::Simulator& sim, std::mt19937& random,
                              std::string& what) {
  char text[128];
  switch (fault) {
    case Fault::kSilence: {
      const auto lasting = std::chrono::milliseconds(2000 + random() % 3000);
      std::snprintf(text, sizeof text, "silent for %lld ms",
                    static_cast<long long>(lasting.count()));
      sim.setSilent(true);
      std::this_thread::sleep_for(lasting);
      sim.setSilent(false);
      break;
    }
    case Fault::kException: {
      struct Span {
        uint16_t first, last;
      };
      constexpr Span kSpans[] = {{0, 0}, {100, 116}, {1006, 1006}, {2000, 2036}, {3000, 3002}};
      const Span span = kSpans[random() % std::size(kSpans)];
      const auto lasting = std::chrono::milliseconds(2000 + random() % 6000);
      std::snprintf(text, sizeof text, "exception 2 on %u..%u for %lld ms", span.first, span.last,
                    static_cast<long long>(lasting.count()));
      sim.setExceptionRange(span.first, span.last, 2);
      std::this_thread::sleep_for(lasting);
      sim.clearExceptionRange();
      break;
    }
    case Fault::kCorrupt: {
      const int count = 1 + static_cast<int>(random() % 5);
      std::snprintf(text, sizeof text, "%d replies with a bad CRC", count);
      sim.corruptNextReplies(count);
      if (!waitForReplies(sim, count)) std::printf("  the device got no requests\n");
      break;
    }
    case Fault::kLate: {
      const int count = 1 + static_cast<int>(random() % 3);
      // Up to twice the time-out: the link waits one more time-out for a late
      // reply; a reply later than that cannot be told from the next one's.
      const auto delay = std::chrono::milliseconds(300 + random() % 1600);
      std::snprintf(text, sizeof text, "%d replies %lld ms late", count,
                    static_cast<long long>(delay.count()));
      sim.delayNextReplies(count, delay);
      if (!waitForReplies(sim, count)) std::printf("  the device got no requests\n");
      // The last late reply leaves `delay` after its request.
      std::this_thread::sleep_for(delay);
      break;
    }
    case Fault::kWrongFunction: {
      const int count = 1 + static_cast<int>(random() % 5);
      std::snprintf(text, sizeof text, "%d replies with another function code", count);
      sim.wrongFunctionNextReplies(count);
      if (!waitForReplies(sim, count)) std::printf("  the device got no requests\n");
      break;
    }
    case Fault::kUnplug: {
      const auto lasting = std::chrono::milliseconds(2000 + random() % 3000);
      std::snprintf(text, sizeof text, "unplugged for %lld ms",
                    static_cast<long long>(lasting.count()));
      sim.unplug();
      std::this_thread::sleep_for(lasting);
      if (!sim.replug()) std::printf("  replug failed: %s\n", sim.lastError().c_str());
      break;
    }
    case Fault::kCount:
      break;
  }
  what = text;
  return Clock::now();
}

// Sets the temperature to a value never held before, recorded first.
int16_t newTemperature(zol::sim::Simulator& sim, Shared& shared, std::mt19937& random) {
  static std::set<int16_t> used{static_cast<int16_t>(sim.inputRegister(kTemperatureRegister))};
  int16_t value = 0;
  do {
    value = static_cast<int16_t>(static_cast<int>(random() % 10000) - 2000);
  } while (used.count(value) > 0 || value == zol::kErrorReading);
  used.insert(value);
  shared.temperatures.add(value);
  sim.setInputRegister(kTemperatureRegister, static_cast<uint16_t>(value));
  return value;
}

// Waits until the site shows `temperature`, and returns the time of the decode
// that brought it, or nothing after `deadline`.
std::optional<Clock::time_point> decodeShowing(Shared& shared, int16_t temperature,
                                               Clock::time_point deadline) {
  while (!shared.stop && Clock::now() < deadline) {
    const std::optional<HttpReply> reply = timedGet(shared, "/get_temp_hum.cgi");
    const Clock::time_point seen = Clock::now();
    if (reply) checkLive(shared, reply->body);
    if (reply && jsonNumber(reply->body, "temperature") == temperature) {
      // The status reader sees every decode within its period.
      std::this_thread::sleep_for(700ms);
      return shared.decodes.lastAtOrBefore(seen);
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

struct Recovery {
  int count = 0;
  int missing = 0;  // no fresh decode within the deadline
  double worstMs = 0;
  std::string worstWhat;
};

void printGoal(const std::string& figure, const std::string& value, const std::string& goal,
               bool met, bool& allMet) {
  std::printf("%-44s %-26s goal %-26s %s\n", figure.c_str(), value.c_str(), goal.c_str(),
              met ? "met" : "MISSED");
  allMet = allMet && met;
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = zol::bench::checkArguments(argc, argv, "[MINUTES [SEED]]", 2,
                                                   "  runs zol-server under mixed load for MINUTES "
                                                   "(default 60) with the random SEED given\n"))
    return *done;
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
  const uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10))
                                 : static_cast<uint32_t>(std::random_device{}());
  if (minutes <= 0) {
    std::fprintf(stderr, "usage: %s [minutes] [seed]\n", argv[0]);
    return 2;
  }
  std::printf("soak: %.1f minutes, seed %u (run again with: %s %g %u)\n", minutes, seed, argv[0],
              minutes, seed);
  std::mt19937 random(seed);

  char folderTemplate[] = "/tmp/zol-soak-XXXXXX";
  if (::mkdtemp(folderTemplate) == nullptr) return 1;
  const std::filesystem::path folder(folderTemplate);
  const std::string settings = (folder / "zol.ini").string();
  const std::string logFile = (folder / "zol-server.log").string();

  zol::sim::SimulatorConfig config;
  config.paced = true;
  config.baudRate = kBaud;
  config.turnaround = kTurnaround;
  zol::sim::Simulator sim(config);
  if (!sim.start()) {
    std::fprintf(stderr, "simulator: %s\n", sim.lastError().c_str());
    return 1;
  }
  const int port = freeLoopbackPort();
  const pid_t server = spawnServer(sim.portPath(), port, settings, logFile);
  if (server < 0) {
    std::fprintf(stderr, "cannot start %s\n", ZOL_SERVER_PATH);
    return 1;
  }
  std::printf("zol-server pid %d on port %d, device %s, log %s\n", server, port,
              sim.portPath().c_str(), logFile.c_str());

  Shared shared(port);
  shared.temperatures.add(static_cast<int16_t>(sim.inputRegister(kTemperatureRegister)));
  shared.humidity = static_cast<int16_t>(sim.inputRegister(kHumidityRegister));

  // The first decode.
  const Clock::time_point started = Clock::now();
  bool decoded = false;
  while (!decoded && Clock::now() - started < 60s) {
    const HttpReply reply = shared.client.request("GET", "/status.cgi", "");
    decoded = reply.ok && jsonNumber(reply.body, "msSinceDecode").has_value();
    if (!decoded) std::this_thread::sleep_for(20ms);
  }
  if (!decoded) {
    std::fprintf(stderr, "no decode within 60 s; see %s\n", logFile.c_str());
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return 1;
  }
  const long rssStart = residentKiB(server);
  std::printf("first decode after %.0f ms; VmRSS %ld KiB\n", msBetween(started, Clock::now()),
              rssStart);

  // Five reads a second in all.
  std::vector<std::thread> threads;
  threads.emplace_back(reader, std::ref(shared), "/get_temp_hum.cgi", 500ms);
  threads.emplace_back(reader, std::ref(shared), "/status.cgi", 500ms);
  threads.emplace_back(reader, std::ref(shared), "/get_init_temp_data.cgi", 1000ms);
  threads.emplace_back(writer, std::ref(shared), seed + 1);
  threads.emplace_back(slowSockets, std::ref(shared), port, seed + 2);
  threads.emplace_back(slowSockets, std::ref(shared), port, seed + 3);

  // Healthy turns: decode intervals while no fault and no write is near.
  std::vector<double> healthyTurns;
  auto collectTurns = [&](Clock::time_point from, Clock::time_point to) {
    const std::vector<Clock::time_point> times = shared.decodes.all();
    for (size_t i = 1; i < times.size(); ++i) {
      if (times[i - 1] >= from && times[i] <= to) {
        healthyTurns.push_back(msBetween(times[i - 1], times[i]));
      }
    }
  };
  {
    const Clock::time_point from = Clock::now() + 600ms;
    sleepUntil(Clock::now() + 8s, shared);
    collectTurns(from, Clock::now());
  }

  struct FaultRecord {
    Fault kind;
    std::string what;
    Clock::time_point ended;
    std::optional<Clock::time_point> freshDecode;
  };
  std::vector<FaultRecord> faults;
  std::vector<Fault> bag;
  const Clock::time_point end =
      started + std::chrono::milliseconds(static_cast<long>(minutes * 60000));
  while (Clock::now() < end) {
    // A fault-free stretch: writes allowed, the temperature changes now and then.
    {
      std::lock_guard lock(shared.writerMutex);
      shared.writesAllowed = true;
    }
    const Clock::time_point stretchEnd =
        Clock::now() + std::chrono::milliseconds(8000 + random() % 17000);
    while (Clock::now() < stretchEnd && Clock::now() < end) {
      sleepUntil(
          std::min(stretchEnd, Clock::now() + std::chrono::milliseconds(2000 + random() % 8000)),
          shared);
      newTemperature(sim, shared, random);
    }
    {
      std::lock_guard lock(shared.writerMutex);
      shared.writesAllowed = false;
    }
    // Every accepted write reaches the device before the next fault.
    const size_t accepted = shared.accepted.size();
    if (!sim.waitForWrites(accepted, 30s)) std::printf("  writes still queued after 30 s\n");
    if (Clock::now() >= end) break;

    if (bag.empty()) {
      for (int k = 0; k < static_cast<int>(Fault::kCount); ++k)
        bag.push_back(static_cast<Fault>(k));
      std::shuffle(bag.begin(), bag.end(), random);
    }
    const Fault fault = bag.back();
    bag.pop_back();
    // A moment anywhere in the turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
    FaultRecord record{fault, "", {}, std::nullopt};
    const Clock::time_point injected = Clock::now();
    record.ended = injectFault(fault, sim, random, record.what);
    // A temperature the device never held before: the first decode showing it
    // read the device after the fault had ended.
    const int16_t marker = newTemperature(sim, shared, random);
    record.freshDecode = decodeShowing(shared, marker, record.ended + 60s);
    const double after = record.freshDecode ? msBetween(record.ended, *record.freshDecode) : -1;
    std::printf("[%7.1f s] %-22s %-40s fresh decode %.0f ms after its end\n",
                msBetween(started, injected) / 1000, faultName(fault), record.what.c_str(), after);
    std::fflush(stdout);
    faults.push_back(record);
    // Turns after the recovery, before the next stretch's first write.
    const Clock::time_point from = Clock::now();
    sleepUntil(from + 3s, shared);
    collectTurns(from, Clock::now());
  }

  // The end: the last writes, memory, then SIGTERM.
  {
    std::lock_guard lock(shared.writerMutex);
    shared.writesAllowed = false;
  }
  sim.waitForWrites(shared.accepted.size(), 30s);
  sleepUntil(Clock::now() + 2s, shared);
  const long rssEnd = residentKiB(server);
  shared.stop = true;
  for (std::thread& thread : threads) thread.join();

  const Clock::time_point terminated = Clock::now();
  ::kill(server, SIGTERM);
  int waitStatus = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(server, &waitStatus, WNOHANG)) == 0 &&
         Clock::now() - terminated < 15s) {
    std::this_thread::sleep_for(10ms);
  }
  if (ended == 0) {
    ::kill(server, SIGKILL);
    ::waitpid(server, &waitStatus, 0);
  }
  const double closingMs = msBetween(terminated, Clock::now());
  const bool exitedZero = ended == server && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;

  // Writes: the simulator's log, restricted to the registers written, must be
  // the accepted writes in order.
  std::set<uint16_t> written;
  for (const WritableKey& key : kWritableKeys) written.insert(key.registerAddress);
  std::vector<zol::sim::ReceivedWrite> log;
  for (const zol::sim::ReceivedWrite& w : sim.writeLog()) {
    if (written.count(w.registerAddress) > 0) log.push_back(w);
  }
  size_t lost = 0;
  size_t doubled = 0;
  size_t at = 0;
  for (const AcceptedWrite& write : shared.accepted) {
    size_t probe = at;
    while (probe < log.size() && !(log[probe].registerAddress == write.registerAddress &&
                                   log[probe].value == write.value)) {
      ++probe;
    }
    if (probe == log.size()) {
      if (lost++ < 5) {
        std::printf("  lost: register %u value %u, accepted at %.1f s\n", write.registerAddress,
                    write.value, msBetween(started, write.at) / 1000);
      }
      continue;
    }
    doubled += probe - at;  // frames the device got that nobody had asked for here
    at = probe + 1;
  }
  doubled += log.size() - at;

  // Turns and recovery.
  std::sort(healthyTurns.begin(), healthyTurns.end());
  const double turn =
      healthyTurns.empty()
          ? 0
          : healthyTurns[std::min(healthyTurns.size() - 1, healthyTurns.size() * 9 / 10)];
  const double turnMedian = healthyTurns.empty() ? 0 : healthyTurns[healthyTurns.size() / 2];
  // Recovery within one turn: the 1000 ms pause plus one poll with the device
  // answering, plus what the turn in progress when the fault ended still
  // takes: its read in flight runs to the 1000 ms time-out, the link waits up
  // to one more time-out for a late reply, and its remaining reads are
  // answered (at most one poll). The poll is the healthy turn's 90th
  // percentile less the pause.
  const double poll = std::max(0.0, turn - kPauseMs);
  const double bound = kPauseMs + poll + 2 * kReadTimeoutMs + poll;
  std::map<Fault, Recovery> recoveries;
  for (const FaultRecord& f : faults) {
    Recovery& r = recoveries[f.kind];
    ++r.count;
    if (!f.freshDecode) {
      ++r.missing;
      continue;
    }
    const double ms = msBetween(f.ended, *f.freshDecode);
    if (ms > r.worstMs) {
      r.worstMs = ms;
      r.worstWhat = f.what;
    }
  }

  std::printf("\nserver log: %s\n", logFile.c_str());
  std::printf("reads: %zu answered, %zu failed; temperature readings checked: %ld\n",
              shared.latencies.count(), shared.latencies.failures(),
              shared.temperatureReads.load());
  std::printf("writes: %zu accepted, %ld refused; simulator logged %zu on those registers\n",
              shared.accepted.size(), shared.refusedWrites, log.size());
  std::printf("slow sockets: %ld opened, %ld cut by the server, %ld closed by the client\n",
              shared.slowOpened.load(), shared.slowCutByServer.load(),
              shared.slowClosedByUs.load());
  std::printf("healthy turn (pause + poll): median %.0f ms, 90th percentile %.0f ms over %zu\n",
              turnMedian, turn, healthyTurns.size());
  std::printf(
      "recovery bound: pause %.0f + poll %.0f + time-out in flight %.0f + wait for a late "
      "reply %.0f + rest of that poll %.0f = %.0f ms\n",
      kPauseMs, poll, kReadTimeoutMs, kReadTimeoutMs, poll, bound);
  std::printf("faults injected: %zu\n\n", faults.size());

  bool allMet = true;
  const long growth = rssEnd - rssStart;
  printGoal("VmRSS growth",
            std::to_string(growth) + " KiB (" + std::to_string(rssStart) + " -> " +
                std::to_string(rssEnd) + ")",
            "< 1024 KiB", rssStart > 0 && rssEnd > 0 && growth < 1024, allMet);
  printGoal("accepted writes lost", std::to_string(lost), "0", lost == 0, allMet);
  printGoal("device writes doubled or unasked", std::to_string(doubled), "0", doubled == 0, allMet);
  printGoal("writes accepted", std::to_string(shared.accepted.size()), "> 0",
            !shared.accepted.empty(), allMet);
  printGoal("wrong temperatures", std::to_string(shared.wrongTemperatures.load()), "0",
            shared.wrongTemperatures == 0, allMet);
  printGoal("wrong humidities", std::to_string(shared.wrongHumidities.load()), "0",
            shared.wrongHumidities == 0, allMet);
  printGoal("reader p99", format("%.1f ms", shared.latencies.percentile(0.99)), "< 1000 ms",
            shared.latencies.percentile(0.99) < 1000, allMet);
  printGoal("reads failed", std::to_string(shared.latencies.failures()), "0",
            shared.latencies.failures() == 0, allMet);
  for (int k = 0; k < static_cast<int>(Fault::kCount); ++k) {
    const Fault kind = static_cast<Fault>(k);
    const auto found = recoveries.find(kind);
    const std::string figure = std::string("recovery, worst: ") + faultName(kind);
    if (found == recoveries.end()) {
      printGoal(figure, "not injected", format("<= %.0f ms", bound), false, allMet);
      continue;
    }
    const Recovery& r = found->second;
    std::string value = format("%.0f ms", r.worstMs) + " of " + std::to_string(r.count);
    if (r.missing > 0) value += ", " + std::to_string(r.missing) + " never";
    printGoal(figure, value, format("<= %.0f ms", bound),
              r.missing == 0 && r.worstMs <= bound && bound > 0, allMet);
    if (!r.worstWhat.empty()) std::printf("%-44s (%s)\n", "", r.worstWhat.c_str());
  }
  printGoal("SIGTERM: exit code 0", format("%.0f ms", closingMs), "exit 0 within 3000 ms",
            exitedZero && closingMs <= 3000, allMet);

  std::printf("\n%s\n", allMet ? "all goals met" : "some goals MISSED");
  if (allMet) std::filesystem::remove_all(folder);
  return allMet ? 0 : 2;
}
