// One connection of the server, from accept to close: its request is read on
// the io_context within the deadlines, answered by the request handler there
// or, when it may wait, on a worker, and the reply written back on the
// io_context. Plain TCP, or TLS when the server was built with HTTPS.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/beast_request.h"
#include "http/connection_limits.h"
#include "http/connection_roster.h"
#include "http/deadline_watch.h"
#include "http/http_figures.h"

#ifdef ZOL_HTTPS
#include <boost/asio/ssl/context.hpp>
#endif

namespace zol {

// What every connection of one server shares.
struct SessionShared {
  HttpFigures& figures;  // counts every reply by status
  ConnectionLimits limits;
  ConnectionRoster& roster;
  boost::asio::thread_pool& workers;  // where the request handler runs
  RequestHandler handler;             // answers every request
  // True for a request target answered on the io_context itself, sparing the
  // handover to a worker and back; empty: every request goes to a worker.
  std::function<bool(std::string_view target)> atOnce;
};

// Serves `socket` (accepted from `peer`) over plain HTTP. Runs on the socket's
// io_context, whose `watch` holds it to the limits' deadlines; `shared` must
// outlive the io_context, `watch` the connection.
void serveHttp(boost::asio::ip::tcp::socket&& socket, const boost::asio::ip::tcp::endpoint& peer,
               SessionShared& shared, DeadlineWatch& watch);

#ifdef ZOL_HTTPS
// The same over TLS with `tls`; its requests are marked secure.
void serveHttps(boost::asio::ip::tcp::socket&& socket, const boost::asio::ip::tcp::endpoint& peer,
                SessionShared& shared, DeadlineWatch& watch, boost::asio::ssl::context& tls);
#endif

}  // namespace zol
