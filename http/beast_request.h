// The bridge from a request parsed by Beast to the request handler.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>

#include "http/request.h"

namespace zol {

// What answers a request: the site's request handler with its context bound
// by the server that owns both, or a stand-in in tests of the transport.
using RequestHandler = std::function<Reply(const RequestView&)>;

// Answers one parsed request: 400 for a request with two Host headers, the
// handler's reply otherwise, and 500 with the message when the handler throws;
// a reply to HEAD carries no body. `peer`: the client's address; `secure`: it
// came over HTTPS.
Reply answerRequest(const boost::beast::http::request<boost::beast::http::string_body>& request,
                    const RequestHandler& handler, std::string_view peer = {}, bool secure = false);

}  // namespace zol
