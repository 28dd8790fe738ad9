// The history's CSV over a real socket: sent with chunked transfer coding, a
// page a chunk, and whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "history/history_store.h"
#include "loopback_client.h"
#include "web/http_server.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

using namespace std::chrono_literals;

// The body of a chunked message, its chunks counted; false when it does not
// end with the last chunk.
bool unchunk(std::string_view message, std::string& body, int& chunks) {
  // Each turn takes one chunk: a hex size line, then that many bytes and a CRLF. For example,
  // "3\r\nabc\r\n0\r\n\r\n" gives the body "abc", one chunk and true.
  for (;;) {
    const size_t line = message.find("\r\n");
    if (line == std::string_view::npos) return false;
    size_t size = 0;
    try {
      // The size is read in base 16, and any text after its digits is not checked; a line that
      // starts with no hex digit throws, and the parse ends as false.
      size = std::stoul(std::string(message.substr(0, line)), nullptr, 16);
    } catch (const std::exception&) {
      return false;
    }
    message.remove_prefix(line + 2);
    // The zero-size chunk must be followed by the closing CRLF alone, so trailers or any extra
    // bytes make the result false.
    if (size == 0) return message == "\r\n";
    if (message.size() < size + 2 || message.substr(size, 2) != "\r\n") return false;
    body.append(message.substr(0, size));
    message.remove_prefix(size + 2);
    ++chunks;
  }
}

TEST(HistoryDownload, TheCsvComesInChunksAndWhole) {
  TempFolder folder;
  HistoryAccess history{folder.path() / "h.sqlite", 7};
  history.csvPageRows = 50;
  // An hour before now, so the 1000 readings, one a second, all lie in the past and inside the
  // requested hour.
  const int64_t base = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() -
                       3600000;
  {
    HistoryStoreConfig config;
    config.file = history.file;
    // The store lives only in this block, so it is gone before the endpoint and the server read
    // the same file.
    HistoryStore store(std::move(config));
    store.start();
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(store.add({base + i * 1000, 200 + i % 50, 450, RelayState::kOn,
                             i % 3 ? RelayState::kOff : RelayState::kUnused}));
    }
    ASSERT_TRUE(store.flush(10s));
  }
  const std::string target = "/history.cgi?from=" + std::to_string(base) +
                             "&to=" + std::to_string(base + 3600000) + "&format=csv";

  // What the endpoint hands out in-process, for the same range.
  std::string expected;
  {
    // The endpoint takes the query alone, without the path.
    Reply reply = historyEndpoint(target.substr(target.find('?') + 1), history, base);
    ASSERT_EQ(reply.status, 200u);
    std::string piece;
    for (ChunkStep step = ChunkStep::kMore; step == ChunkStep::kMore; piece.clear()) {
      step = reply.chunks(piece);
      ASSERT_NE(step, ChunkStep::kFailed);
      expected += piece;
    }
  }
  // One header line plus one line per reading.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 1001);

  DeviceState state;
  WebServerConfig config;
  config.port = 0;
  config.webFolder = folder.path();
  config.history = history;
  HttpServer server(state, config);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  Client client(server.port());
  ASSERT_TRUE(client.connected());
  client.send(request("GET", target));
  bool closed = false;
  const std::string reply = client.readAll(20s, &closed);
  // The test expects the connection to be closed once the chunked reply has ended.
  EXPECT_TRUE(closed);
  const size_t headEnd = reply.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos) << reply.substr(0, 200);
  // The head keeps its last header's CRLF, so every header check below can match on a trailing
  // CRLF.
  const std::string head = reply.substr(0, headEnd + 2);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/csv; charset=US-ASCII\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Disposition: attachment; filename=\"zol-history-"),
            std::string::npos);

  std::string body;
  int chunks = 0;
  // The chunked body starts after the blank line that ends the head.
  EXPECT_TRUE(unchunk(std::string_view(reply).substr(headEnd + 4), body, chunks));
  EXPECT_EQ(body, expected);
  // 1000 readings in pages of 50.
  EXPECT_EQ(chunks, 20);
}

}  // namespace
}  // namespace zol::test
