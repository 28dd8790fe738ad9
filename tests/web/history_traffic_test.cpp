// "/history.cgi" on a real history file, its parameters' errors, and
// "/traffic.cgi" with the counters' reset behind the login.
#include <gtest/gtest.h>

#include "history/history_store.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMinute = 60000;

// Wall-clock time in ms since 1970, the unit the history's times use.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class HistoryEndpointTest : public WebTest {
 protected:
  // Two readings a second apart, written through a store that is flushed and then closed when
  // SetUp returns.
  void SetUp() override {
    context.history = HistoryAccess{web.path() / "h.sqlite", 7};
    HistoryStoreConfig config;
    config.file = context.history->file;
    HistoryStore store(std::move(config));
    store.start();
    // Values are stored as integers, and the JSON below gives them back as stored, 215 rather than
    // a scaled figure.
    store.add({base + 1000, 215, 480, RelayState::kOn, RelayState::kOff});
    store.add({base + 2000, -5, 1000, RelayState::kOff, RelayState::kUnused});
    ASSERT_TRUE(store.flush(10s));
  }

  std::string range(int64_t from, int64_t to) {
    return "from=" + std::to_string(from) + "&to=" + std::to_string(to);
  }

  // A whole minute ten minutes back, fixed when the fixture is built: at 12:34:56.789 it is
  // 12:24:00.000, so the readings sit one and two seconds into that minute.
  const int64_t base = (nowMs() / kMinute - 10) * kMinute;
};

TEST_F(HistoryEndpointTest, AnswersBucketsAsJson) {
  // A minute split into 60 points makes buckets 1000 ms wide, so each reading fills its own
  // bucket.
  Reply reply = handle(get("/history.cgi?" + range(base, base + kMinute) + "&points=60"));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.contentType, "application/json");
  // With one reading per bucket, min, max and mean agree; relay2's unused state comes out as null.
  const std::string expected =
      R"({"from":)" + std::to_string(base) + R"(,"to":)" + std::to_string(base + kMinute) +
      R"(,"width":1000,"gap":10000,"resolution":"reading","buckets":[)" + R"({"t":)" +
      std::to_string(base + 1000) +
      R"(,"n":1,"tMin":215,"tMax":215,"tMean":215.0,"hMin":480,"hMax":480,"hMean":480.0,)"
      R"("relay1":true,"relay2":false},{"t":)" +
      std::to_string(base + 2000) +
      R"(,"n":1,"tMin":-5,"tMax":-5,"tMean":-5.0,"hMin":1000,"hMax":1000,"hMean":1000.0,)"
      R"("relay1":false,"relay2":null}]})";
  EXPECT_EQ(reply.body, expected);
}

TEST_F(HistoryEndpointTest, BadParametersAre400WithTheReason) {
  const struct {
    std::string query;
    const char* reason;
  } cases[] = {
      {"", "'from' is missing"},
      {"to=5&points=10", "'from' is missing"},
      {"from=1&points=10", "'to' is missing"},
      {"from=1&to=5", "'points' is missing"},
      {"from=abc&to=5&points=10", "'from' is 'abc', not an integer"},
      {"from=1&to=5.5&points=10", "'to' is '5.5', not an integer"},
      {"from=1&to=99999999999999999999&points=10", "not an integer"},
      {"from=1&to=5&points=", "'points' is '', not an integer"},
      {"from=5&to=1&points=10", "'from' must be before 'to'"},
      {"from=5&to=5&points=10", "'from' must be before 'to'"},
      {"from=1&to=5&points=0", "ask for 1 to 2000"},
      {"from=1&to=5&points=2001", "ask for 1 to 2000"},
      {"from=1&to=5&points=-3", "ask for 1 to 2000"},
      {"from=0&to=316224000001&points=10", "at most 3660 days"},
      {"from=0&to=2678400001&format=csv", "at most 31 days"},
      {"from=1&to=5&points=10&format=xml", "use json or csv"},
      {"from=1&to=5&points=10&from=2", "'from' is given twice"},
      {"from=1&to=5&points=10&limit=3", "Unknown parameter 'limit'"},
  };
  // Each case needs only its reason's text somewhere in the 400 body, so a reason can be just part
  // of the message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Reply reply = handle(get("/history.cgi?" + c.query));
    EXPECT_EQ(reply.status, 400u);
    EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
  }
  // The largest range and point count asked for are fine.
  EXPECT_EQ(handle(get("/history.cgi?from=0&to=2678400000&format=csv")).status, 200u);
  // 316224000000 ms is exactly 3660 days and 2678400000 ms exactly 31 days, so both limits include
  // their end.
  EXPECT_EQ(handle(get("/history.cgi?from=0&to=316224000000&points=2000")).status, 200u);
}

// Extreme times are refused before any arithmetic (UBSan would stop this test
// on an overflow), and a reply holds at most `points` buckets whatever the range.
TEST_F(HistoryEndpointTest, ExtremeTimesAreRefusedAndTheBucketsBounded) {
  // Both ends of int64 and values just outside the allowed times, each matched against a reason
  // that names the offending parameter.
  const struct {
    std::string query;
    const char* reason;
  } refused[] = {
      {"from=-9223372036854775808&to=9223372036854775807&points=1",
       "'from' is -9223372036854775808: times are ms since 1970, from 0 (1970) to "
       "253402300800000 (the end of 9999)"},
      {"from=-9223372036854775808&to=9223372036854775807&format=csv",
       "'from' is -9223372036854775808"},
      {"from=9223372036854775807&to=-9223372036854775808&points=1",
       "'from' is 9223372036854775807"},
      {"from=-1&to=5&points=1", "'from' is -1"},
      {"from=0&to=253402300800001&points=1", "'to' is 253402300800001"},
      {"from=0&to=9223372036854775807&format=csv", "'to' is 9223372036854775807"},
      {"from=0&to=-9223372036854775808&points=1", "'to' is -9223372036854775808"},
      {"from=253402300800000&to=253402300800000&points=1", "'from' must be before 'to'"},
      {"from=253402300800000&to=0&format=csv", "'from' must be before 'to'"},
      {"from=1&to=5&points=9223372036854775807", "ask for 1 to 2000"},
      {"from=1&to=5&points=-9223372036854775808", "ask for 1 to 2000"},
      {"from=0&to=253402300800000&points=2000", "at most 3660 days"},
      {"from=0&to=253402300800000&format=csv", "at most 31 days"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.query);
    Reply reply = handle(get("/history.cgi?" + c.query));
    EXPECT_EQ(reply.status, 400u);
    EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
  }
  // Ranges ending at the latest allowed time are all accepted, whether one ms wide or at the
  // widest JSON and CSV spans.
  const std::string latest = std::to_string(kHistoryLatestMs);
  for (const std::string& query :
       {"from=" + std::to_string(kHistoryLatestMs - 1) + "&to=" + latest + "&points=2000",
        "from=" + std::to_string(kHistoryLatestMs - kMaxHistoryRangeMs) + "&to=" + latest +
            "&points=1",
        "from=" + std::to_string(kHistoryLatestMs - kMaxCsvRangeMs) + "&to=" + latest +
            "&format=csv"}) {
    SCOPED_TRACE(query);
    Reply reply = handle(get("/history.cgi?" + query));
    EXPECT_EQ(reply.status, 200u) << reply.body;
  }
  // Both readings in the one bucket asked for, over the widest range.
  Reply one = handle(get("/history.cgi?" +
                         range(base - kMaxHistoryRangeMs + kMinute, base + kMinute) + "&points=1"));
  // The range above is exactly kMaxHistoryRangeMs wide and ends a minute after base, so it covers
  // both readings.
  ASSERT_EQ(one.status, 200u) << one.body;
  // Equal first and last positions of "t": mean a single bucket; the next check shows that it
  // counts both readings.
  EXPECT_EQ(one.body.find("\"t\":"), one.body.rfind("\"t\":")) << one.body;
  EXPECT_NE(one.body.find("\"n\":2,"), std::string::npos) << one.body;
}

TEST_F(HistoryEndpointTest, WithoutAHistoryThereIsNoDocument) {
  // With no history configured, the path is answered as not found.
  context.history.reset();
  EXPECT_EQ(handle(get("/history.cgi?" + range(base, base + kMinute) + "&points=10")).status, 404u);
}

class TrafficEndpointTest : public WebTest {
 protected:
  void SetUp() override {
    // Row 0 gets two good replies; row 3 gets one good reply and one CRC error; the write row gets
    // a timeout, which has no reply time, then two good replies.
    context.health = &health;
    context.trace = &trace;
    health.count(0, LinkOutcome::kGood, std::chrono::microseconds(1200));
    health.count(0, LinkOutcome::kGood, std::chrono::microseconds(1300));
    health.count(3, LinkOutcome::kGood, std::chrono::microseconds(900));
    health.count(3, LinkOutcome::kCrcError, std::chrono::microseconds(950));
    health.count(LineHealth::kWriteRow, LinkOutcome::kTimeout, std::nullopt);
    health.count(LineHealth::kWriteRow, LinkOutcome::kGood, std::chrono::microseconds(5000));
    health.count(LineHealth::kWriteRow, LinkOutcome::kGood, std::chrono::microseconds(5000));
    const uint8_t request[] = {0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x30, 0x82};
    // One sent frame with a microsecond timestamp; the text format below shows it as
    // 2026-12-16T09:15:42.014123Z.
    trace.add(true, request, sizeof request, 1797412542014123);
  }

  LineHealth health;
  FrameTrace trace;
};

TEST_F(TrafficEndpointTest, CountsAndFramesAsJsonTheWorstMarked) {
  Reply reply = handle(get("/traffic.cgi"));
  ASSERT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.contentType, "application/json");
  const std::string& body = reply.body;
  // The match stops after the "13" of the 95th percentile, so its value beyond that prefix is not
  // pinned.
  EXPECT_NE(body.find(R"({"name":"0 register","function":4,"first":0,"count":1,"requests":2,)"
                      R"("good":2,"timeouts":0,"crcErrors":0,"exceptions":0,"wrongId":0,)"
                      R"("wrongFunction":0,"wrongCount":0,"wrongEcho":0,"portErrors":0,)"
                      R"("lastReplyUs":1300,"p95ReplyUs":13)"),
            std::string::npos)
      << body;
  // Half of SET_120_125's requests failed, a third of the writes': the block is the worst.
  EXPECT_NE(body.find(R"("name":"SET_120_125","function":3,"first":120,"count":6,"requests":2,)"
                      R"("good":1,"timeouts":0,"crcErrors":1)"),
            std::string::npos);
  const size_t block = body.find(R"("name":"SET_120_125")");
  ASSERT_NE(block, std::string::npos);
  // The 13 characters ending at the block's closing brace must be "worst":true}, so the flag is
  // the block's last field.
  EXPECT_EQ(body.substr(body.find('}', block) - 12, 13), R"("worst":true})");
  // Counts every "worst":true in the body, since only one row may carry it.
  size_t worst = 0;
  for (size_t at = body.find("\"worst\":true"); at != std::string::npos;
       at = body.find("\"worst\":true", at + 1)) {
    ++worst;
  }
  EXPECT_EQ(worst, 1u);
  EXPECT_NE(body.find(R"({"name":"write","requests":3,"good":2,"timeouts":1,)"), std::string::npos);
  // A row without traffic is still listed, with zero requests.
  EXPECT_NE(body.find(R"({"name":"version","requests":0,)"), std::string::npos);
  EXPECT_NE(body.find(R"("frames":[{"t":1797412542014123,"dir":"tx","length":8,)"
                      R"("hex":"09 04 00 00 00 01 30 82"}])"),
            std::string::npos)
      << body;

  // One line per frame: the time with microseconds, the direction, the hex bytes and a CRLF.
  Reply text = handle(get("/traffic.cgi?format=text"));
  ASSERT_EQ(text.status, 200u);
  EXPECT_EQ(text.body, "2026-12-16T09:15:42.014123Z tx 09 04 00 00 00 01 30 82\r\n");
  // An unknown format is refused with 400.
  EXPECT_EQ(handle(get("/traffic.cgi?format=pdf")).status, 400u);
}

TEST_F(TrafficEndpointTest, TheResetTakesALoginAndOurOwnPage) {
  // Not by GET, not without a session or its token, not from elsewhere.
  EXPECT_EQ(handle(get("/traffic_reset.cgi")).status, 405u);
  EXPECT_EQ(handle(postForm("/traffic_reset.cgi", "")).status, 403u);
  const LoggedIn session = login();
  // A cookie alone is refused; sign() adds the session's token, and even then a foreign Origin is
  // refused.
  TestRequest noToken = postForm("/traffic_reset.cgi", "");
  noToken.cookie = session.cookie;
  EXPECT_EQ(handle(noToken).status, 403u);
  TestRequest foreign = session.sign(postForm("/traffic_reset.cgi", ""));
  foreign.origin = "http://evil.example";
  EXPECT_EQ(handle(foreign).status, 403u);
  // None of the refused attempts reset anything: row 0 still counts its two requests.
  EXPECT_EQ(health.snapshot()[0].requests, 2u);

  // The signed POST from the page's own origin resets every row.
  EXPECT_EQ(handle(session.sign(postForm("/traffic_reset.cgi", ""))).status, 200u);
  for (const LineCounts& row : health.snapshot()) EXPECT_EQ(row.requests, 0u);
}

}  // namespace
}  // namespace zol::test
