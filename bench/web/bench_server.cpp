// Runs the web server over a device state holding a plausible record, for
// load tests: prints "port N" once it listens, serves until SIGINT or SIGTERM.
// Usage: web_bench_server PORT [WEB_FOLDER [HTTPS_PORT CERT KEY]]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/command_line.h"
#include "device/device_state.h"
#include "settings/password.h"
#include "web/http_server.h"

int main(int argc, char** argv) {
  if (const auto done = zol::bench::checkArguments(
          argc, argv, "[PORT [WEB_FOLDER [HTTPS_PORT CERT KEY]]]", 5,
          "  serves the site from WEB_FOLDER on PORT (default: a free port), and over HTTPS\n"
          "  with the PEM files CERT and KEY on HTTPS_PORT, for bench/web/run.sh\n"))
    return *done;
  zol::WebServerConfig config;
  config.port = argc > 1 ? static_cast<uint16_t>(std::atoi(argv[1])) : 0;
  if (argc > 2) config.webFolder = argv[2];
  if (argc > 5) {
    config.httpsPort = static_cast<uint16_t>(std::atoi(argv[3]));
    config.certFile = argv[4];
    config.keyFile = argv[5];
  }
  config.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

  zol::DeviceState state;
  state.updateRecord([](zol::DATA_ZOL& d) {
    d.temperature = 231;
    d.humidity = 455;
    d.stateRe1 = "ON";
    d.stateRe2 = "OFF";
    d.tunit = 0;
    d.firmware = "V2.07";
    d.model = "ZOL-2R";
  });

  // Block the stop signals before the server's threads start, so that only
  // sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  zol::HttpServer server(state, config);
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}
