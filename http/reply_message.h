// A Reply as the HTTP message that goes on the wire: the headers every reply
// carries, and the error replies for requests that could not be read whole.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <string>

#include "http/connection_limits.h"
#include "http/request.h"

namespace zol {

// Server, Connection: close, X-Content-Type-Options, the reply's type and
// extra headers, and its length (none for a chunked one).
void setCommonHeaders(boost::beast::http::header<false>& header, const Reply& reply);

// The same status line and headers as text, ending with the blank line: what
// goes before a body held whole, sent with it in one write.
std::string replyHead(const Reply& reply);

// The reply for a request that could not be read whole (too large, malformed).
Reply readFailureReply(const boost::beast::error_code& ec, const ConnectionLimits& limits);

// True for a read error after which nobody is there to answer: the client
// went away or was too slow, or the server stops.
bool quietEnd(const boost::beast::error_code& ec);

}  // namespace zol
