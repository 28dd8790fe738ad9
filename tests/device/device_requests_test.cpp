// DeviceRequests: what the device thread is asked, taken once each, and a
// search's cancel meant only for the search it was asked for.
#include "device/device_requests.h"

#include <gtest/gtest.h>

#include <optional>

namespace zol {
namespace {

TEST(DeviceRequests, SearchIsTakenOnceWholeStartStaysUntilHalt) {
  DeviceRequests requests;
  std::optional<SearchRequest> search;
  uint8_t start = 9;
  EXPECT_FALSE(requests.takeSearchAndStart(search, start));
  EXPECT_FALSE(search);
  EXPECT_EQ(start, 0);

  SearchRequest first;
  first.portName = "/dev/ttyUSB0";
  SearchRequest second;
  second.portName = "/dev/ttyUSB1";
  second.line.baudRate = 9600;
  second.firstId = second.lastId = 5;
  requests.search(first);
  requests.search(second);  // the later request replaces the earlier
  requests.start();
  EXPECT_TRUE(requests.pending());
  EXPECT_TRUE(requests.takeSearchAndStart(search, start));
  ASSERT_TRUE(search);
  EXPECT_EQ(search->portName, "/dev/ttyUSB1");
  EXPECT_EQ(search->line.baudRate, 9600);
  EXPECT_EQ(search->firstId, 5);
  EXPECT_EQ(search->lastId, 5);
  EXPECT_EQ(start, 1);
  EXPECT_FALSE(requests.pending());
  EXPECT_FALSE(requests.takeSearchAndStart(search, start));
  EXPECT_FALSE(search);
  EXPECT_EQ(start, 1);

  // A halt drops a pending search and the start flag; it is taken once.
  requests.search(first);
  requests.halt();
  EXPECT_TRUE(requests.pending());
  EXPECT_TRUE(requests.takeHalt());
  EXPECT_FALSE(requests.takeHalt());
  EXPECT_FALSE(requests.pending());
  EXPECT_FALSE(requests.takeSearchAndStart(search, start));
  EXPECT_EQ(start, 0);
}

// A cancel names the search under way when it is asked; the steps a user can
// take around it, each with what the thread must see.
TEST(DeviceRequests, ACancelEndsOnlyTheSearchItWasAskedFor) {
  struct Case {
    const char* what;
    bool takenBefore;    // the thread took a search before the cancel
    bool searching;      // ... and is running it when the cancel comes
    bool pendingBefore;  // a search waits, not yet taken, when the cancel comes
    bool cancelAccepted;
    bool searchAfter;       // a new search is asked for and taken after the cancel
    bool threadSeesCancel;  // what the running (or the new) search sees
  };
  const Case cases[] = {
      {"nothing to cancel", false, false, false, false, false, false},
      {"a finished search is not cancelled", true, false, false, false, false, false},
      {"the running search ends", true, true, false, true, false, true},
      {"a search not yet taken is dropped", false, false, true, true, false, false},
      {"a new search after the cancel runs", true, true, false, true, true, false},
      {"running and pending: both go", true, true, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRequests requests;
    std::optional<SearchRequest> search;
    uint8_t start = 0;
    if (c.takenBefore) {
      requests.search({});
      ASSERT_TRUE(requests.takeSearchAndStart(search, start));
    }
    if (c.pendingBefore) requests.search({});
    EXPECT_EQ(requests.cancelSearch(c.searching), c.cancelAccepted);
    if (c.searchAfter) {
      requests.search({});
      ASSERT_TRUE(requests.takeSearchAndStart(search, start));
    }
    EXPECT_EQ(requests.takeSearchCancel(), c.threadSeesCancel);
    EXPECT_FALSE(requests.takeSearchCancel());  // spent once seen
    EXPECT_FALSE(requests.pending());           // a search waiting at the cancel is dropped
  }
}

}  // namespace
}  // namespace zol
