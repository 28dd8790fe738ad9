// The history's CSV download streamed in pages: the same bytes whatever the
// page size, at most two downloads at once, and a file that goes away midway.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMinute = 60000;
constexpr int64_t kDay = 86400000;
constexpr int64_t kBase = 1797411600000;  // 2026-12-16T09:00:00Z
constexpr int64_t kOld = kBase - 10 * kDay;

// The pieces a streamed reply hands out, and the step that ended it.
struct Drained {
  std::vector<std::string> pieces;
  ChunkStep last = ChunkStep::kMore;
  std::string joined() const {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
};

Drained drain(Reply& reply) {
  Drained out;
  // Each piece is a page; a bound on the calls keeps a source that never ends from hanging.
  for (int calls = 0; calls < 1000 && out.last == ChunkStep::kMore; ++calls) {
    std::string piece;
    out.last = reply.chunks(piece);
    if (!piece.empty()) out.pieces.push_back(std::move(piece));
  }
  return out;
}

class HistoryCsvTest : public WebTest {
 protected:
  void SetUp() override {
    context.history = HistoryAccess{web.path() / "h.sqlite", 7};
    fill();
  }

  void fill() {
    HistoryStoreConfig config;
    config.file = context.history->file;
    config.maintenancePeriod = 0ms;
    config.nowMs = [] { return kBase + 3600000; };
    HistoryStore store(std::move(config));
    store.start();
    // Ten days old: kept only as their minutes once the raw readings' 7 days are over.
    store.add({kOld + 1000, 200, 500, RelayState::kOn, RelayState::kOff});
    store.add({kOld + 31000, 211, 501, RelayState::kOff, RelayState::kOff});
    store.add({kOld + kMinute + 5000, -5, 1000, RelayState::kOff, RelayState::kUnused});
    store.add({kBase + 1000, 215, 480, RelayState::kOn, RelayState::kOff});
    store.add({kBase + 2000, -5, 1000, RelayState::kOff, RelayState::kUnused});
    store.add({kBase + 2500, 0, 0, RelayState::kOn, RelayState::kOn});
    store.add({kBase + kMinute + 1000, -123, 999, RelayState::kUnused, RelayState::kUnused});
    ASSERT_TRUE(store.flush(10s));
    ASSERT_TRUE(store.flush(10s));  // the turn after the readings keeps within the retention
  }

  Reply csv() {
    return handle(get("/history.cgi?from=" + std::to_string(kOld - 3600000) +
                      "&to=" + std::to_string(kBase + 3600000) + "&format=csv"));
  }
};

// What the download held when it was built whole in memory.
const std::string kWholeCsv =
    "time,temperature,humidity,relay1,relay2\r\n"
    "2026-12-06T09:00:00.000Z,20.6,50.1,OFF,OFF\r\n"
    "2026-12-06T09:01:00.000Z,-0.5,100.0,OFF,\r\n"
    "2026-12-16T09:00:01.000Z,21.5,48.0,ON,OFF\r\n"
    "2026-12-16T09:00:02.000Z,-0.5,100.0,OFF,\r\n"
    "2026-12-16T09:00:02.500Z,0.0,0.0,ON,ON\r\n"
    "2026-12-16T09:01:01.000Z,-12.3,99.9,,\r\n";

TEST_F(HistoryCsvTest, TheSameBytesWhateverThePageSize) {
  for (const size_t pageRows : {size_t{1}, size_t{2}, size_t{3}, size_t{6}, size_t{2048}}) {
    SCOPED_TRACE(pageRows);
    context.history->csvPageRows = pageRows;
    Reply reply = csv();
    ASSERT_EQ(reply.status, 200u) << reply.body;
    ASSERT_TRUE(reply.hasChunks());
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(reply.contentType, "text/csv; charset=US-ASCII");
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Disposition", "attachment; filename=\"zol-history-" +
                                    std::to_string(kOld - 3600000) + "-" +
                                    std::to_string(kBase + 3600000) + ".csv\""},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"}};
    EXPECT_EQ(reply.extraHeaders, headers);
    const Drained drained = drain(reply);
    EXPECT_EQ(drained.last, ChunkStep::kDone);
    EXPECT_EQ(drained.joined(), kWholeCsv);
    // A page a piece: the header comes with the first one.
    const size_t lines = 6;
    EXPECT_EQ(drained.pieces.size(), (lines + pageRows - 1) / pageRows);
  }
}

TEST_F(HistoryCsvTest, AThirdDownloadWaitsUntilOneIsGone) {
  Reply first = csv();
  Reply second = csv();
  ASSERT_EQ(first.status, 200u);
  ASSERT_EQ(second.status, 200u);
  Reply third = csv();
  EXPECT_EQ(third.status, 503u);
  EXPECT_EQ(third.body, "2 CSV downloads are under way: try again when one has ended");
  EXPECT_FALSE(third.hasChunks());

  // A download sent whole still counts until its source is let go.
  EXPECT_EQ(drain(first).last, ChunkStep::kDone);
  EXPECT_EQ(csv().status, 503u);
  first = Reply{};
  Reply again = csv();
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(drain(again).joined(), kWholeCsv);
  // The JSON is not counted.
  EXPECT_EQ(handle(get("/history.cgi?from=0&to=1&points=1")).status, 200u);
}

TEST_F(HistoryCsvTest, AFileThatGoesAwayEndsTheDownloadAsFailed) {
  const std::filesystem::path file = context.history->file;
  const struct {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"removed", [&] { std::filesystem::remove(file); }},
      {"not a database", [&] { std::ofstream(file, std::ios::binary) << std::string(8192, 'x'); }},
  };
  context.history->csvPageRows = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    fill();
    Reply reply = csv();
    ASSERT_EQ(reply.status, 200u);
    std::string piece;
    ASSERT_EQ(reply.chunks(piece), ChunkStep::kMore);
    EXPECT_EQ(piece, kWholeCsv.substr(0, kWholeCsv.find("2026-12-16T09:00:01")));
    c.spoil();
    piece.clear();
    EXPECT_EQ(reply.chunks(piece), ChunkStep::kFailed);
    reply = Reply{};
    EXPECT_EQ(context.history->csvDownloads->held(), 0);

    // Unreadable from the start: a whole error reply, and no slot kept.
    Reply refused = csv();
    if (std::filesystem::exists(file)) {
      EXPECT_EQ(refused.status, 500u);
      EXPECT_NE(refused.body.find("The history cannot be read"), std::string::npos);
    } else {
      // No file at all is an empty history.
      EXPECT_EQ(drain(refused).joined(), "time,temperature,humidity,relay1,relay2\r\n");
    }
    refused = Reply{};
    EXPECT_EQ(context.history->csvDownloads->held(), 0);
  }
}

}  // namespace
}  // namespace zol::test
