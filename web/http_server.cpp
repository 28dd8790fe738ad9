#include "web/http_server.h"

#include <thread>

#include "base/program_file.h"
#include "device/device_state.h"
#include "web/accept_loop.h"
#include "web/arrived_queue.h"
#include "web/connection.h"
#include "web/request_guard.h"
#include "web/socket_api.h"

namespace zol {
namespace {

constexpr int kWorkers = 5;  // requests answered at once
// The accept loop empties the queue at once; it only absorbs bursts, and a
// full one drops a client's SYN, which costs it a 1 s retransmission.
constexpr int kBacklog = 128;

}  // namespace

std::filesystem::path defaultWebFolder() {
  const std::filesystem::path program = runningProgram();
  if (program.empty()) return "Web";
  return program.parent_path() / "Web";
}

struct HttpServer::Impl {
  DeviceState& state;
  WebServerConfig config;
  SessionStore sessions;
  std::unique_ptr<WebContext> context;
  ConnectionLimits limits;
  int listenFd = -1;
  uint16_t port = 0;
  StopEvent stopEvent;  // readable once stop() was called
  ArrivedQueue arrived;
  std::vector<std::thread> threads;

  Impl(DeviceState& s, WebServerConfig c) : state(s), config(std::move(c)) {}

  // A worker answers requests that have arrived whole, one at a time.
  void work() {
    while (std::unique_ptr<PendingRequest> request = arrived.pop()) {
      serveRequest(*request, *context, limits);
    }
  }
};

HttpServer::HttpServer(DeviceState& state, WebServerConfig config)
    : impl_(std::make_unique<Impl>(state, std::move(config))) {}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::start(std::string& error) {
  Impl& s = *impl_;
  if (s.listenFd >= 0) return true;
  const std::filesystem::path folder =
      s.config.webFolder.empty() ? defaultWebFolder() : s.config.webFolder;
  s.context = std::make_unique<WebContext>(
      WebContext{s.state, folder, s.config.passwordHash, s.sessions, localMachineName()});
  s.context->console = s.config.console;
  s.context->transfer = s.config.transfer;
  s.context->passwordFile = s.config.passwordFile;
  s.context->metrics = s.config.metrics;
  s.context->history = s.config.history;
  s.context->health = s.config.health;
  s.context->trace = s.config.trace;

  s.listenFd = openListener(s.config.port, kBacklog, error);
  if (s.listenFd < 0) return false;
  s.port = boundPort(s.listenFd);
  s.context->httpPort = s.port;
  s.context->requireHttps = s.config.requireHttps;
  if (!s.stopEvent.open(error)) {
    closeSocket(s.listenFd);
    s.listenFd = -1;
    return false;
  }
  s.arrived.reopen();
  s.threads.emplace_back(
      [&s] { AcceptLoop(s.listenFd, s.stopEvent.fd(), s.limits, HoldLimits{}, s.arrived).run(); });
  for (int i = 0; i < kWorkers; ++i) s.threads.emplace_back([&s] { s.work(); });
  return true;
}

void HttpServer::stop() {
  Impl& s = *impl_;
  if (s.listenFd < 0) return;
  // Ends the accept loop and the reads and writes in progress, then wakes
  // the idle workers.
  s.stopEvent.raise();
  s.arrived.close();
  for (std::thread& thread : s.threads) thread.join();
  s.threads.clear();
  closeSocket(s.listenFd);
  s.stopEvent.close();
  s.listenFd = -1;
  s.port = 0;
}

uint16_t HttpServer::port() const {
  return impl_->port;
}

}  // namespace zol
