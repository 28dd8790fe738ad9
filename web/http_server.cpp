#include "web/http_server.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "auth/request_guard.h"
#include "base/program_file.h"
#include "device/device_state.h"
#include "http/http_session.h"
#include "http/listener.h"
#include "web/request_handler.h"
#include "web/routes.h"

#ifdef ZOL_HTTPS
#include "http/tls_context.h"
#endif

namespace zol {
namespace {

namespace asio = boost::asio;

constexpr int kWorkers = 5;  // requests that may wait answered at once

// Threads that run the sockets and timers and answer the requests that do not
// wait: one per core, each with an io_context and listeners of its own, so
// that a connection lives on one thread from accept to close.
unsigned ioThreadCount() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Each io thread's ticker closes its connections past their deadlines
// (http/deadline_watch.h), which then hold to within this. Being the thread's
// earliest timer, it also keeps any timer set further ahead from reprogramming
// the thread's timer descriptor.
constexpr std::chrono::milliseconds kTick{500};

// The listeners of one io thread. The watch outlives the io_context, whose
// end destroys the connections still open.
struct IoThread {
  DeadlineWatch watch;
  asio::io_context io{1};
  asio::steady_timer ticker{io};
  std::unique_ptr<Listener> http;
  std::unique_ptr<Listener> https;
  std::thread thread;

  // Shorter deadlines (tests) get a shorter tick.
  void tick(std::chrono::milliseconds period) {
    ticker.expires_after(period);
    ticker.async_wait([this, period](const boost::system::error_code& ec) {
      if (ec) return;
      watch.expireLate(std::chrono::steady_clock::now());
      tick(period);
    });
  }
};

std::chrono::milliseconds tickFor(const ConnectionLimits& limits) {
  return std::max(std::chrono::milliseconds(10), std::min(kTick, limits.headDeadline / 2));
}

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
  // Declared in the order they are made; stop() ends them in reverse.
  std::unique_ptr<ConnectionRoster> roster;
  std::unique_ptr<asio::thread_pool> workers;
  std::unique_ptr<SessionShared> shared;
#ifdef ZOL_HTTPS
  std::unique_ptr<asio::ssl::context> tls;
#endif
  // The first's listeners bind the ports; the others share their sockets.
  std::vector<std::unique_ptr<IoThread>> ios;

  Impl(DeviceState& s, WebServerConfig c) : state(s), config(std::move(c)) {}

  void log(const std::string& line) const {
    if (config.log) config.log(line);
  }

  // Listeners on the other io threads, sharing the first's sockets; where
  // that cannot be done, the first thread serves alone.
  void addIoThreads() {
    for (unsigned i = 1; i < ioThreadCount(); ++i) {
      auto more = std::make_unique<IoThread>();
      std::string ignored;
      more->http = std::make_unique<Listener>(more->io, serveHttpOn(more->watch));
      if (!more->http->share(*ios[0]->http, ignored)) return;
#ifdef ZOL_HTTPS
      if (ios[0]->https) {
        more->https = std::make_unique<Listener>(more->io, serveHttpsOn(more->watch));
        if (!more->https->share(*ios[0]->https, ignored)) return;
      }
#endif
      ios.push_back(std::move(more));
    }
  }

  Listener::Serve serveHttpOn(DeadlineWatch& watch) {
    return [this, &watch](asio::ip::tcp::socket&& socket, const asio::ip::tcp::endpoint& peer) {
      serveHttp(std::move(socket), peer, *shared, watch);
    };
  }

#ifdef ZOL_HTTPS
  Listener::Serve serveHttpsOn(DeadlineWatch& watch) {
    return [this, &watch](asio::ip::tcp::socket&& socket, const asio::ip::tcp::endpoint& peer) {
      serveHttps(std::move(socket), peer, *shared, watch, *tls);
    };
  }
#endif

  // A second listener beside the first; a failure is logged and HTTP goes on.
  void startHttps() {
#ifdef ZOL_HTTPS
    std::string error;
    if (config.certFile.empty() || config.keyFile.empty()) {
      log("HTTPS is off: no certificate and key were given");
      return;
    }
    tls = makeTlsContext(config.certFile, config.keyFile, error);
    if (!tls) {
      log("HTTPS is off: " + error);
      return;
    }
    std::unique_ptr<Listener>& https = ios[0]->https;
    https = std::make_unique<Listener>(ios[0]->io, serveHttpsOn(ios[0]->watch));
    if (!https->open(config.httpsPort, error)) {
      log("HTTPS is off: " + error);
      https.reset();
      return;
    }
    context->httpsPort = https->port();
#else
    log("HTTPS is off: this build has no TLS");
#endif
  }

  static void runIo(asio::io_context& io) {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception&) {
        // Out of memory inside one connection's step: that one is dropped,
        // the others go on.
      }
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
  if (!s.ios.empty()) return true;
  const std::filesystem::path folder =
      s.config.webFolder.empty() ? defaultWebFolder() : s.config.webFolder;
  s.context = std::make_unique<WebContext>(
      WebContext{s.state, folder, s.config.passwordHash, s.sessions, localMachineName()});
  s.context->console = s.config.console;
  s.context->transfer = s.config.transfer;
  s.context->deviceNames = s.config.deviceNames;
  s.context->passwordFile = s.config.passwordFile;
  s.context->metrics = s.config.metrics;
  s.context->history = s.config.history;
  s.context->health = s.config.health;
  s.context->trace = s.config.trace;
  s.context->requireHttps = s.config.requireHttps;

  s.roster = std::make_unique<ConnectionRoster>(s.config.limits);
  s.workers = std::make_unique<asio::thread_pool>(kWorkers);
  // The transport knows no context: the handler carries this server's.
  RequestHandler handler = [context = s.context.get(),
                            own = s.config.handler](const RequestView& request) {
    return own ? own(request, *context) : handleRequest(request, *context);
  };
  // The routes table says which requests may wait; a handler of a test's own
  // runs on the workers, where it may wait as it likes.
  std::function<bool(std::string_view)> atOnce;
  if (!s.config.handler) atOnce = answeredAtOnce;
  s.shared = std::make_unique<SessionShared>(SessionShared{*s.context->httpFigures, s.config.limits,
                                                           *s.roster, *s.workers,
                                                           std::move(handler), std::move(atOnce)});
  s.ios.push_back(std::make_unique<IoThread>());
  IoThread& first = *s.ios[0];
  first.http = std::make_unique<Listener>(first.io, s.serveHttpOn(first.watch));
  if (!first.http->open(s.config.port, error)) {
    stop();
    return false;
  }
  s.context->httpPort = first.http->port();
  if (s.config.httpsPort != 0) s.startHttps();
  s.addIoThreads();
  for (const auto& io : s.ios) {
    io->http->start();
    if (io->https) io->https->start();
    io->tick(tickFor(s.config.limits));
    io->thread = std::thread([&io = io->io] { Impl::runIo(io); });
  }
  return true;
}

void HttpServer::stop() {
  Impl& s = *impl_;
  if (s.ios.empty()) return;
  // No step of any connection runs after this; a handler already running on
  // a worker finishes, the requests still queued for one are dropped.
  for (const auto& io : s.ios) io->io.stop();
  for (const auto& io : s.ios) {
    if (io->thread.joinable()) io->thread.join();
  }
  if (s.workers) {
    s.workers->stop();
    s.workers->join();
  }
  // Destroying what is left closes every connection; a connection handed to a
  // worker holds its io_context's work until the workers are gone.
  s.workers.reset();
  for (const auto& io : s.ios) {
    io->https.reset();
    io->http.reset();
  }
  s.ios.clear();
#ifdef ZOL_HTTPS
  s.tls.reset();
#endif
  s.shared.reset();
  s.roster.reset();
}

uint16_t HttpServer::port() const {
  const Impl& s = *impl_;
  return !s.ios.empty() && s.ios[0]->http ? s.ios[0]->http->port() : 0;
}

uint64_t HttpServer::connectionsSeen() const {
  return impl_->roster ? impl_->roster->seen() : 0;
}

uint16_t HttpServer::httpsPort() const {
  const Impl& s = *impl_;
  return !s.ios.empty() && s.ios[0]->https ? s.ios[0]->https->port() : 0;
}

}  // namespace zol
