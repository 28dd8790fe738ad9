// The program's HTTP server: listens on every local IPv4 and IPv6 address (and
// on a second port for HTTPS when asked), reads requests and writes replies on
// one io_context thread (http/http_session.h), one request per connection,
// through the request handler (web/request_handler.h). A request that may
// wait (web/routes.h) is answered on a worker, at most five at once; the
// others on the io_context thread itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/connection_limits.h"
#include "http/request.h"
#include "settings/device_name_book.h"
#include "web/history_endpoint.h"

namespace zol {

class Console;
struct WebContext;
class FrameTrace;
class LineHealth;
class DeviceState;
class ParameterTransfer;
class PasswordFile;

struct WebServerConfig {
  uint16_t port = 80;  // 0 picks a free port (tests); see HttpServer::port()
  // HTTPS beside HTTP: 0 turns it off. The certificate and key as PEM files;
  // empty: a self-signed pair kept in `generatedCertificateFolder`.
  uint16_t httpsPort = 0;
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
  std::filesystem::path generatedCertificateFolder;
  // Logins and changes over plain HTTP from other machines are refused.
  bool requireHttps = false;
  // Empty: the folder "Web" beside the program's own executable.
  std::filesystem::path webFolder;
  // A hash made by hashPassword (settings/password.h); empty: the default password
  // "quark", accepted from this machine only.
  std::string passwordHash;
  // Where the hash is kept and re-read from; none: `passwordHash` for good.
  PasswordFile* passwordFile = nullptr;
  // The site's console; none: its documents are not found.
  Console* console = nullptr;
  // "/metrics" is served; false: it is not found.
  bool metrics = true;
  // The stored readings and the line's health; none: their documents are not found.
  std::optional<HistoryAccess> history;
  LineHealth* health = nullptr;
  const FrameTrace* trace = nullptr;
  // The site's parameter files; none: their documents are not found.
  ParameterTransfer* transfer = nullptr;
  DeviceNameBook* deviceNames = nullptr;  // none: the devices carry no names
  // Where a problem that does not stop the server goes (an HTTPS port that
  // cannot be bound, a certificate that cannot be loaded): one line each.
  std::function<void(const std::string&)> log;
  // Deadlines, sizes and how many connections are held; tests shorten them.
  ConnectionLimits limits;
  // What answers each request; empty: handleRequest (web/request_handler.h).
  // Tests of the transport put their own.
  std::function<Reply(const RequestView&, WebContext&)> handler;
};

// The folder "Web" beside the running executable (base/program_file.h), whatever the
// working folder is.
std::filesystem::path defaultWebFolder();

class HttpServer {
 public:
  HttpServer(DeviceState& state, WebServerConfig config);
  ~HttpServer();  // stops the server if it runs
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts listening; false and a message (e.g. the bind error) on
  // failure. HTTPS that cannot start is logged and leaves HTTP running.
  bool start(std::string& error);
  // Stops listening, ends the open connections and joins the threads. Idempotent.
  void stop();
  // The port listened on (the real one when the config asked for 0); 0 when not running.
  uint16_t port() const;
  // The HTTPS port listened on; 0 when HTTPS is not running.
  uint16_t httpsPort() const;
  // Connections taken from the listeners so far, held or refused since. Each
  // io thread accepts on its own, so this tells when one has been taken in.
  uint64_t connectionsSeen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zol
