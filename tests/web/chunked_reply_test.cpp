// Replies made piece by piece, over real sockets: sent with chunked transfer
// coding as the socket takes them, cut without the closing chunk when the
// source fails, and given time as long as they make progress.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "loopback_client.h"
#include "web/http_server.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// A reply as a client's parser reads it: complete or not, and the body so far.
struct Parsed {
  bool complete = false;
  std::string body;
  std::string header;
};

Parsed parse(const std::string& reply) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 30);
  parser.eager(true);
  boost::beast::error_code ec;
  size_t used = 0;
  while (used < reply.size() && !ec && !parser.is_done()) {
    used += parser.put(boost::asio::buffer(reply.data() + used, reply.size() - used), ec);
    if (ec == http::error::need_more) break;
  }
  Parsed parsed;
  parsed.complete = parser.is_done();
  parsed.body = parser.get().body();
  parsed.header = reply.substr(0, reply.find("\r\n\r\n") + 4);
  return parsed;
}

// Serves every request with the reply `makeReply` gives.
class ChunkedReplyTest : public ::testing::Test {
 protected:
  void start(std::function<Reply()> makeReply, ConnectionLimits limits = {}) {
    WebServerConfig config;
    config.port = 0;
    config.webFolder = web.path();
    config.limits = limits;
    config.handler = [makeReply](const RequestView&, WebContext&) { return makeReply(); };
    server = std::make_unique<HttpServer>(state, config);
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
  }

  TempFolder web;
  DeviceState state;
  std::unique_ptr<HttpServer> server;
};

Reply chunkedReply(ChunkSource source) {
  Reply reply = textReply(200, "text/csv", "");
  reply.chunks = std::move(source);
  return reply;
}

TEST_F(ChunkedReplyTest, SourcesWholeAndCutShort) {
  // Piece n is "piece n;" (empty every tenth piece) until `pieces`, then the
  // source ends as `last` says.
  enum class End { kDone, kFailed, kThrows };
  const struct {
    int pieces;
    End end;
    bool complete;
  } cases[] = {
      {2000, End::kDone, true},
      {0, End::kDone, true},
      {5, End::kFailed, false},
      {5, End::kThrows, false},
  };
  for (const auto& c : cases) {
    start([c] {
      auto next = std::make_shared<int>(0);
      return chunkedReply([c, next](std::string& out) {
        const int n = (*next)++;
        if (n == c.pieces) {
          if (c.end == End::kThrows) throw std::runtime_error("source broke");
          return c.end == End::kDone ? ChunkStep::kDone : ChunkStep::kFailed;
        }
        if (n % 10 != 9) out += "piece " + std::to_string(n) + ";";
        return ChunkStep::kMore;
      });
    });
    std::string expected;
    for (int n = 0; n < c.pieces; ++n) {
      if (n % 10 != 9) expected += "piece " + std::to_string(n) + ";";
    }
    Client client(server->port());
    client.send(request("GET", "/download.csv"));
    bool closed = false;
    const std::string reply = client.readAll(10s, &closed);
    EXPECT_TRUE(closed) << c.pieces;
    const Parsed parsed = parse(reply);
    EXPECT_EQ(parsed.header.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(parsed.header.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(parsed.header.find("Content-Length"), std::string::npos);
    EXPECT_NE(parsed.header.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(parsed.complete, c.complete) << c.pieces;
    EXPECT_EQ(parsed.body, expected) << c.pieces;
    server->stop();
  }
}

TEST_F(ChunkedReplyTest, HeadAnnouncesNoBody) {
  // A chunked reply, and a file streamed from the open file.
  web.write("big.css", std::string(100'000, 'c'));
  const std::string file = (web.path() / "big.css").string();
  const struct {
    std::function<Reply()> make;
    std::string length;
  } cases[] = {
      {[] {
         return chunkedReply([](std::string& out) {
           out = "never sent";
           return ChunkStep::kDone;
         });
       },
       ""},
      {[file] {
         Reply reply;
         boost::beast::error_code ec;
         reply.file.open(file.c_str(), boost::beast::file_mode::scan, ec);
         return reply;
       },
       "Content-Length: 100000\r\n"},
  };
  for (const auto& c : cases) {
    start(c.make);
    Client client(server->port());
    client.send(request("HEAD", "/download.csv"));
    const std::string reply = client.readAll();
    EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(reply.find("never sent"), std::string::npos);
    EXPECT_EQ(reply.find("\r\n\r\n") + 4, reply.size()) << reply.size();
    // Announced as the body would be: a length for the file, none for chunks.
    EXPECT_EQ(reply.find("Content-Length: ") != std::string::npos, !c.length.empty());
    if (!c.length.empty()) {
      EXPECT_NE(reply.find(c.length), std::string::npos);
    }
    server->stop();
  }
}

TEST_F(ChunkedReplyTest, SlowSteadyReaderOutlastsTheWriteDeadline) {
  // Far more than the socket buffers hold, so that the client's reads pace
  // the server for several times the deadline.
  constexpr size_t kPieceBytes = 64 * 1024;
  constexpr size_t kPieces = 384;  // 24 MiB
  ConnectionLimits limits;
  limits.writeDeadline = 1500ms;
  auto firstPull = std::make_shared<std::atomic<Clock::rep>>(0);
  auto lastPull = std::make_shared<std::atomic<Clock::rep>>(0);
  start(
      [=] {
        auto next = std::make_shared<size_t>(0);
        return chunkedReply([=](std::string& out) {
          const Clock::rep now = Clock::now().time_since_epoch().count();
          if (*next == 0) firstPull->store(now);
          lastPull->store(now);
          out.assign(kPieceBytes, static_cast<char>('a' + *next % 26));
          return ++*next == kPieces ? ChunkStep::kDone : ChunkStep::kMore;
        });
      },
      limits);
  Client client(server->port(), false, nullptr, 16 * 1024);
  client.send(request("GET", "/download.csv"));
  // At most 64 KiB, then a pause of 10 ms: a slow but steady reader, never
  // near the deadline between reads.
  std::string reply;
  bool closed = false;
  const auto giveUp = Clock::now() + 120s;
  while (!closed && Clock::now() < giveUp) {
    for (int i = 0; i < 16 && !closed; ++i) {
      if (!client.readable(1000ms)) break;
      const std::string got = client.readSome(0ms);
      if (got.empty()) closed = true;
      reply += got;
    }
    std::this_thread::sleep_for(10ms);
  }
  const Parsed parsed = parse(reply);
  EXPECT_TRUE(parsed.complete);
  EXPECT_EQ(parsed.body.size(), kPieceBytes * kPieces);
  // The reply took longer than the deadline allows a whole reply.
  EXPECT_GT(Clock::duration(lastPull->load() - firstPull->load()), limits.writeDeadline);
}

}  // namespace
}  // namespace zol::test
