// A connection whose request is being read: its socket, the bytes read so far
// and the parser fed with them. The accept loop reads it as it comes, without
// waiting; a worker takes it over once the request has arrived.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/connection_limits.h"
#include "web/deadline_socket.h"

namespace zol {

struct PendingRequest {
  // Takes ownership of `fd`; `stopFd` as for DeadlineSocket.
  PendingRequest(int fd, int stopFd, const ConnectionLimits& limits);

  DeadlineSocket socket;
  boost::beast::flat_buffer buffer;
  boost::beast::http::request_parser<boost::beast::http::string_body> parser;
  // Why the request could not be read whole (too large, malformed): the
  // worker answers with an error reply instead.
  boost::beast::error_code error;
};

enum class ReadState {
  waiting,  // more of the request is to come
  arrived,  // read whole, or ended by an error that deserves a reply
  gone,     // the client went away: close without a word
};

// Reads and parses what the socket holds now, never waiting. Answers
// "100 Continue" once the headers ask for it.
ReadState readAvailable(PendingRequest& request, const ConnectionLimits& limits);

// True for a read error after which nobody is there to answer: the client
// went away or was too slow, or the server stops.
bool quietEnd(const boost::beast::error_code& ec);

}  // namespace zol
