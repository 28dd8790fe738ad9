/*
 * Starts a paced simulator with devices 1 to `devices`, then runs `program` against its port with
 * a settings file in a per-process temporary folder and a free loopback HTTP port. It polls the
 * server's /devices.cgi every 200 ms for up to 120 s until the document holds one readings object
 * per device. It then takes five resident-memory samples a second apart and keeps the median. The
 * server is always stopped with SIGTERM and reaped. The folder is removed only when the listing
 * succeeded, so a failure message can point at its log.
 */
#include "bench/line/server_memory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/common/processes.h"
#include "tools/simulator.h"

namespace zol::bench {
namespace {

using namespace std::chrono_literals;

// The body of a GET on loopback (the server closes every connection); empty
// when nobody answered.
std::string httpGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // If connect or send fails, `reply` stays empty and so does the returned body, which callers
  // read as no answer yet.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL makes a connection the server already closed come back as an error return
    // rather than a SIGPIPE that would end the bench.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      // Reads until recv returns 0 (the server closing, as Connection: close asks) or an error;
      // whatever arrived is kept.
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, got);
    }
  }
  ::close(fd);
  // The body starts after the blank line ending the headers; a reply cut off before it yields an
  // empty string.
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Each search resumes one past the last match, so overlapping matches count: "aa" in "aaaa"
  // gives 3.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

ServerMemory measureServerMemory(const std::string& program, int devices, int32_t baud) {
  ServerMemory result;
  sim::SimulatorConfig config;
  // Ids 1..devices here must match the `--id` arguments added below; devices = 3 gives ids 1, 2, 3
  // in both places.
  for (int id = 1; id <= devices; ++id) config.devices.push_back({static_cast<uint8_t>(id)});
  config.demo = true;
  config.paced = true;
  config.baudRate = baud;
  sim::Simulator simulator(config);
  if (!simulator.start()) {
    result.failure = "simulator did not start: " + simulator.lastError();
    return result;
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench_line." + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const int httpPort = freeLoopbackPort();
  std::vector<std::string> args{program,
                                "--port",
                                simulator.portPath(),
                                "--settings",
                                (folder / "settings.ini").string(),
                                "--http-port",
                                std::to_string(httpPort),
                                "--https-port",
                                "0",
                                "--no-browser",
                                "--no-history"};
  for (int id = 1; id <= devices; ++id) {
    args.push_back("--id");
    args.push_back(std::to_string(id));
  }
  const std::string log = (folder / "server.log").string();
  const pid_t pid = spawnLogged(args, log);
  // A negative pid means the program never started, so there is nothing to kill and the folder can
  // go at once.
  if (pid < 0) {
    result.failure = "could not start " + program;
    std::filesystem::remove_all(folder);
    return result;
  }

  // Every device listed with its readings: the server holds the whole line.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  bool listed = false;
  while (!listed && std::chrono::steady_clock::now() < deadline) {
    const std::string line = httpGet(httpPort, "/devices.cgi");
    // Equality, not at least: until every device has reported, the count of readings objects falls
    // short and the loop waits.
    listed = occurrences(line, "\"readings\":{") == static_cast<size_t>(devices);
    if (!listed) std::this_thread::sleep_for(200ms);
  }
  if (listed) {
    std::vector<long> samples;
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(1s);
      // Each sample follows a fresh request for the whole document.
      httpGet(httpPort, "/devices.cgi");
      samples.push_back(residentKiB(pid));
    }
    std::sort(samples.begin(), samples.end());
    // Five sorted samples put the median at index 2.
    result.residentKiB = samples[samples.size() / 2];
  } else {
    result.failure = "the server did not list " + std::to_string(devices) +
                     " devices with readings within 120 s (its log: " + log + ")";
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // On failure the folder stays, since the message names server.log inside it.
  if (listed) std::filesystem::remove_all(folder);
  return result;
}

}  // namespace zol::bench
