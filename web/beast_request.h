// The bridge from a request parsed by Beast to the request handler.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>

#include "web/request_handler.h"

namespace zol {

// What answers a request: handleRequest, or a stand-in in tests of the transport.
using RequestHandler = std::function<Reply(const RequestView&, WebContext&)>;

// Answers one parsed request: 400 for a request with two Host headers, the
// handler's reply otherwise, and 500 with the message when the handler throws;
// a reply to HEAD carries no body. `peer`: the client's address; `secure`: it
// came over HTTPS; `handler`: empty for handleRequest.
Reply answerRequest(const boost::beast::http::request<boost::beast::http::string_body>& request,
                    WebContext& context, std::string_view peer = {}, bool secure = false,
                    const RequestHandler& handler = {});

}  // namespace zol
