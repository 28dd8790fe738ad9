// A request as Beast's parser leaves it for the server: for the tests of the
// bridge from a parsed request to a handler.
#pragma once

#include <gtest/gtest.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

namespace zol::test {

inline boost::beast::http::request<boost::beast::http::string_body> parsedRequest(
    const std::string& text) {
  boost::beast::http::request_parser<boost::beast::http::string_body> parser;
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(text), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(parser.is_done());
  return parser.release();
}

}  // namespace zol::test
