#include "web/http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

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

constexpr int kWorkers = 5;  // requests answered at once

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
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<Listener> http;
  std::unique_ptr<Listener> https;
  std::thread ioThread;

  Impl(DeviceState& s, WebServerConfig c) : state(s), config(std::move(c)) {}

  void log(const std::string& line) const {
    if (config.log) config.log(line);
  }

  // A second listener on the same io_context; a failure is logged and HTTP
  // goes on.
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
    https = std::make_unique<Listener>(
        *io, [this](asio::ip::tcp::socket&& socket, const asio::ip::tcp::endpoint& peer) {
          serveHttps(std::move(socket), peer, *shared, *tls);
        });
    if (!https->open(config.httpsPort, error)) {
      log("HTTPS is off: " + error);
      https.reset();
      return;
    }
    context->httpsPort = https->port();
    https->start();
#else
    log("HTTPS is off: this build has no TLS");
#endif
  }

  void runIo() {
    for (;;) {
      try {
        io->run();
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
  if (s.io) return true;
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
  // One thread runs every socket and timer.
  s.io = std::make_unique<asio::io_context>(1);
  s.http = std::make_unique<Listener>(
      *s.io, [&s](asio::ip::tcp::socket&& socket, const asio::ip::tcp::endpoint& peer) {
        serveHttp(std::move(socket), peer, *s.shared);
      });
  if (!s.http->open(s.config.port, error)) {
    stop();
    return false;
  }
  s.context->httpPort = s.http->port();
  s.http->start();
  if (s.config.httpsPort != 0) s.startHttps();
  s.ioThread = std::thread([&s] { s.runIo(); });
  return true;
}

void HttpServer::stop() {
  Impl& s = *impl_;
  if (!s.io) return;
  // No step of any connection runs after this; a handler already running on
  // a worker finishes, the requests still queued for one are dropped.
  s.io->stop();
  if (s.ioThread.joinable()) s.ioThread.join();
  s.workers->stop();
  s.workers->join();
  // Destroying what is left closes every connection.
  s.workers.reset();
  s.https.reset();
  s.http.reset();
  s.io.reset();
#ifdef ZOL_HTTPS
  s.tls.reset();
#endif
  s.shared.reset();
  s.roster.reset();
}

uint16_t HttpServer::port() const {
  return impl_->http && impl_->io ? impl_->http->port() : 0;
}

uint16_t HttpServer::httpsPort() const {
  return impl_->https && impl_->io ? impl_->https->port() : 0;
}

}  // namespace zol
