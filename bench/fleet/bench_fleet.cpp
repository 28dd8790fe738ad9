// A fleet on one machine: one mosquitto broker and N zol-server programs
// (default 50), each polling a simulated device of its own (in this process,
// drifting readings) and publishing over MQTT. Prints the resident memory
// per program, the messages per second the broker handles, and the delay
// from a decode to its message at a subscriber.
#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/command_line.h"
#include "bench/common/processes.h"
#include "tools/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using zol::bench::freeLoopbackPort;
using zol::bench::residentKiB;
using zol::bench::spawnLogged;

// Wall-clock rather than steady time, because the delay is compared with a time written by another
// process.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The index is p times the count, clamped to the last: for 10 values, p = 0.5 gives index 5 and p
// = 0.99 gives 9. An empty vector gives T{}.
template <typename T>
T percentile(std::vector<T> values, double p) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// Everything the subscriber sees under "zol/", and the broker's own count.
struct Seen {
  // Guards every field below: onMessage runs on mosquitto's network thread while main reads.
  std::mutex mutex;
  // Counting and delays happen only while this is set; availability is tracked at all times.
  bool measuring = false;
  size_t messages = 0;
  std::vector<int64_t> delaysMs;
  // Prefixes of programs whose latest availability payload was "online".
  std::set<std::string> online;
  long brokerReceived = 0;  // $SYS/broker/messages/received: packets of any kind since it started
};

// The time is taken first, so parsing and locking do not add to the delay.
void onMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto& seen = *static_cast<Seen*>(self);
  const int64_t at = nowMs();
  const std::string topic = m->topic;
  const std::string payload(static_cast<const char*>(m->payload),
                            static_cast<size_t>(m->payloadlen));
  std::lock_guard lock(seen.mutex);
  if (topic.rfind("$SYS/", 0) == 0) {
    // The only $SYS subscription is the received count, so any $SYS payload is parsed as that
    // number.
    seen.brokerReceived = std::stol(payload);
    return;
  }
  // A program's availability is "zol/fleet-N/availability"; its devices'
  // ("zol/fleet-N/<id>/availability") are not programs.
  if (topic.size() > 13 && topic.ends_with("/availability") &&
      std::count(topic.begin(), topic.end(), '/') == 2) {
    // Dropping those 13 characters leaves the program's prefix, e.g. "zol/fleet-3".
    const std::string prefix = topic.substr(0, topic.size() - 13);
    if (payload == "online") {
      seen.online.insert(prefix);
    } else {
      seen.online.erase(prefix);
    }
  }
  if (!seen.measuring) return;
  ++seen.messages;
  // Retained messages are stored state the broker replays, so their time would give a false delay.
  if (topic.ends_with("/state") && !m->retain) {
    const size_t t = payload.find("\"time\":");
    // stoll reads the digits after "time": and stops at the first non-digit; the delay is arrival
    // time minus that number.
    if (t != std::string::npos) seen.delaysMs.push_back(at - std::stoll(payload.substr(t + 7)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done =
          zol::bench::checkArguments(argc, argv, "[PROGRAMS [SECONDS]]", 2,
                                     "  PROGRAMS zol-servers (default 50) publishing to one "
                                     "broker, measured for SECONDS (default 60)\n"))
    return *done;
  // Line-buffered, so progress lines show at once even when output goes to a pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int programs = argc > 1 ? std::atoi(argv[1]) : 50;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  char folderTemplate[] = "/tmp/zol-fleet-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so the array then holds the folder's name.
  if (::mkdtemp(folderTemplate) == nullptr) return 1;
  const std::filesystem::path folder(folderTemplate);
  std::printf("fleet: %d programs, %d s of measurement, files in %s\n", programs, seconds,
              folder.c_str());

  const int brokerPort = freeLoopbackPort();
  // With sys_interval 1, the broker publishes its $SYS counts each second. When run as root, the
  // broker is told to stay root.
  std::ofstream(folder / "mosquitto.conf")
      << "listener " << brokerPort << " 127.0.0.1\npersistence false\nlog_dest none\n"
      << "allow_anonymous true\nsys_interval 1\n"
      << (::geteuid() == 0 ? "user root\n" : "");
  const pid_t broker =
      spawnLogged({"/usr/sbin/mosquitto", "-c", (folder / "mosquitto.conf").string()},
                  (folder / "mosquitto.log").string());
  // Gives the broker half a second to start listening before the subscriber connects.
  std::this_thread::sleep_for(500ms);

  mosquitto_lib_init();
  Seen seen;
  // &seen becomes the self pointer that onMessage receives.
  mosquitto* subscriber = mosquitto_new(nullptr, true, &seen);
  mosquitto_message_callback_set(subscriber, onMessage);
  if (mosquitto_connect(subscriber, "127.0.0.1", brokerPort, 30) != MOSQ_ERR_SUCCESS) {
    std::printf("the broker did not start\n");
    return 1;
  }
  mosquitto_subscribe(subscriber, nullptr, "zol/#", 0);
  mosquitto_subscribe(subscriber, nullptr, "$SYS/broker/messages/received", 0);
  // Starts mosquitto's network thread; onMessage runs there from now on.
  mosquitto_loop_start(subscriber);

  std::vector<std::unique_ptr<zol::sim::Simulator>> devices;
  std::vector<pid_t> servers;
  for (int i = 0; i < programs; ++i) {
    zol::sim::SimulatorConfig config;
    config.demo = true;
    auto device = std::make_unique<zol::sim::Simulator>(config);
    if (!device->start()) {
      std::printf("simulator %d: %s\n", i, device->lastError().c_str());
      return 1;
    }
    const std::filesystem::path settings = folder / ("program-" + std::to_string(i) + ".INI");
    // Each program gets its own prefix, zol/fleet-i, which onMessage recovers from availability
    // topics.
    std::ofstream(settings) << "[MQTT]\nEnabled=1\nHost=127.0.0.1\nPort=" << brokerPort
                            << "\nTopicPrefix=zol/fleet-" << i << "\n";
    servers.push_back(
        spawnLogged({ZOL_SERVER_PATH, "--port", device->portPath(), "--id", "1", "--http-port",
                     std::to_string(freeLoopbackPort()), "--https-port", "0", "--no-browser",
                     "--settings", settings.string()},
                    (folder / ("program-" + std::to_string(i) + ".log")).string()));
    devices.push_back(std::move(device));
  }

  // Every program online, or a minute at most.
  const auto allOnlineBy = Clock::now() + 60s;
  size_t online = 0;
  while (Clock::now() < allOnlineBy) {
    {
      std::lock_guard lock(seen.mutex);
      // Read under the lock and compared after it is released.
      online = seen.online.size();
    }
    if (online == static_cast<size_t>(programs)) break;
    std::this_thread::sleep_for(100ms);
  }
  std::printf("online: %zu of %d\n", online, programs);

  long receivedBefore = 0;
  {
    std::lock_guard lock(seen.mutex);
    // Measuring starts and the broker's baseline is taken in one locked step, so both counts begin
    // together.
    seen.measuring = true;
    receivedBefore = seen.brokerReceived;
  }
  const auto begun = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(Clock::now() - begun).count();
  std::vector<long> rss;
  // Memory is sampled once, at the end of the window, while every program is still running.
  for (const pid_t pid : servers) rss.push_back(residentKiB(pid));

  {
    // The broker says its count once a second: the rate is over about the same window.
    std::lock_guard lock(seen.mutex);
    // Stops counting; the held lock also keeps the callback out while the report reads the fields.
    seen.measuring = false;
    std::printf("resident memory per program: median %ld KiB, max %ld KiB\n", percentile(rss, 0.5),
                percentile(rss, 1.0));
    std::printf(
        "messages published (all reach the subscriber of zol/#): %zu in %.1f s, %.1f a second\n",
        seen.messages, elapsed, seen.messages / elapsed);
    std::printf("packets of any kind the broker received (its own count): %.1f a second\n",
                (seen.brokerReceived - receivedBefore) / elapsed);
    std::printf(
        "decode to message at the subscriber: median %lld ms, 99th percentile %lld ms, "
        "over %zu state messages\n",
        static_cast<long long>(percentile(seen.delaysMs, 0.5)),
        static_cast<long long>(percentile(seen.delaysMs, 0.99)), seen.delaysMs.size());
  }

  // All programs are signalled first and then awaited, so they shut down together rather than one
  // after another.
  for (const pid_t pid : servers) ::kill(pid, SIGTERM);
  for (const pid_t pid : servers) ::waitpid(pid, nullptr, 0);
  mosquitto_disconnect(subscriber);
  // With false, this waits for the network thread to end after the disconnect.
  mosquitto_loop_stop(subscriber, false);
  ::kill(broker, SIGTERM);
  ::waitpid(broker, nullptr, 0);
  // Removes the configs and logs along with the folder.
  std::filesystem::remove_all(folder);
  return 0;
}
