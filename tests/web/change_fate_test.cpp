// Settings changes from the site: refused at once while the device cannot
// take them, a display set changed without switching the display, and the
// fate of every change readable by its id.
#include <gtest/gtest.h>

#include "web/data_endpoints.h"
#include "web/setdata_endpoint.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

// Looks for an exact, case-sensitive match of the name and returns the first one found, or an
// empty string when the reply lacks the header, so a test can check for a missing write id by
// comparing with "".
std::string headerOf(const Reply& reply, std::string_view name) {
  for (const auto& [key, value] : reply.extraHeaders) {
    if (key == name) return value;
  }
  return {};
}

// Each change goes through the same path: a form POST, signed with the session's credentials and
// run through the fixture's handler.
class ChangeFateTest : public WebTest {
 protected:
  Reply change(const LoggedIn& session, const std::string& document, const std::string& body) {
    return handle(session.sign(postForm(document, body)));
  }
};

// Three ways of losing the device, each tried against both change documents; every attempt must be
// refused, recorded and left unqueued.
TEST_F(ChangeFateTest, NothingIsQueuedForADeviceThatDoesNotAnswer) {
  const LoggedIn session = login();
  const struct {
    const char* what;
    std::function<void(DeviceState&)> lose;
  } cases[] = {
      {"a read failed", [](DeviceState& s) { s.noteRead(false); }},
      {"the port went", [](DeviceState& s) { s.notePortLost(); }},
      {"the link ended", [](DeviceState& s) { s.noteNoDevice(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Marks the device as answering again before each case, so that every case starts from a live
    // device and only its own loss causes the refusal.
    state.noteRead(true);
    c.lose(state);
    for (const auto& [document, body] :
         {std::pair{"/setdata.cgi", "brlevel:4"},
          std::pair{"/setdisplay.cgi", "set=1&key=offset&value=3"}}) {
      const Reply reply = change(session, document, body);
      EXPECT_EQ(reply.status, 503u) << document;
      EXPECT_EQ(reply.body, "The device is not answering; nothing was sent");
      // The refusal is a fate of its own, readable by its id.
      const std::string id = headerOf(reply, "X-ZOL-Write-Id");
      // Even a refused change gets an id, so that its fate can be looked up like any other.
      ASSERT_NE(id, "");
      const Reply fate = handle(session.sign(get("/writes.cgi?id=" + id)));
      EXPECT_EQ(fate.status, 200u);
      // The refused entry keeps the reply's message, has no device value and carries a time.
      EXPECT_NE(fate.body.find(R"("fate":"refused","message":"The device is not answering; )"
                               R"(nothing was sent","deviceValue":null,"at":)"),
                std::string::npos)
          << fate.body;
      EXPECT_NE(fate.body.find(R"("source":"site","device":0})"), std::string::npos) << fate.body;
    }
    // The refusal happens before the queue and before the shared record, so neither the queue nor
    // brlevel nor set 1's offset changes.
    EXPECT_EQ(state.queuedWrites(), 0u);
    EXPECT_EQ(state.record().brlevel, 0);
    EXPECT_EQ(state.record().displaySet1.offset, 0);
  }
  // 3 cases times 2 documents gives 6 entries, one for each refusal, although nothing was queued.
  EXPECT_EQ(state.writeEntries().size(), 6u);
}

// Display set 2 is in use, and set 1 is changed: the write and the record's set 1 change, but the
// top-level members that mirror the shown set do not.
TEST_F(ChangeFateTest, ADisplaySetChangeGoesToThatSetOnly) {
  const LoggedIn session = login();
  state.updateRecord([](DATA_ZOL& d) { d.display_mode = 2; });
  const Reply reply = change(session, "/setdisplay.cgi", "set=1&key=uplimit&value=-5");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(headerOf(reply, "X-ZOL-Write-Id"), "1");
  const auto write = state.TakeWriteRequest();
  ASSERT_TRUE(write);
  EXPECT_EQ(write->registerNumber, 2016);  // set 1's upper limit, though set 2 is shown
  EXPECT_EQ(write->value, -5);
  const DATA_ZOL record = state.record();
  EXPECT_EQ(record.displaySet1.uplimit, -5);
  EXPECT_EQ(record.uplimit, 0);  // the display shows set 2, untouched
  EXPECT_EQ(record.display_mode, 2);

  // A change of the set in use shows in the record's own member too.
  ASSERT_EQ(change(session, "/setdisplay.cgi", "set=2&key=dspcolorHu&value=5").status, 200u);
  EXPECT_EQ(state.record().dspcolorHu, 5);
  EXPECT_EQ(state.record().displaySet2.dspcolorHu, 5);

  // The display sets document returns the same text as displaySetsReply for the current record,
  // and "inUse" follows display_mode, which is 2 here.
  EXPECT_EQ(handle(session.sign(get("/display_sets.cgi"))).body, displaySetsReply(state.record()));
  EXPECT_NE(displaySetsReply(state.record()).find(R"({"inUse":2,"sets":[{"offset":0,)"),
            std::string::npos);

  const struct {
    const char* body;
    const char* message;
  } refusals[] = {
      {"set=3&key=offset&value=1", "The display set must be 0, 1 or 2; nothing was changed"},
      {"key=offset&value=1", "The display set must be 0, 1 or 2; nothing was changed"},
      {"set=1&key=brlevel&value=1",
       "'brlevel' is not a setting of a display set; nothing was changed"},
      {"set=1&key=offset&value=70000",
       "'70000' is out of range for offset (-32768..65535); nothing was changed"},
      {"set=1&key=offset&value=x", "'x' is not a valid integer value"},
  };
  // Each request is refused with 400 and its own message: set 3 and a missing set fail the set
  // check, brlevel is not a per-set key, 70000 is above 65535, and "x" does not parse as an
  // integer.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.body);
    const Reply refused = change(session, "/setdisplay.cgi", r.body);
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, r.message);
  }
  EXPECT_EQ(state.queuedWrites(), 1u);  // the dspcolorHu change alone
}

// Ids are handed out in order of arrival, starting at 1.
TEST_F(ChangeFateTest, EveryChangeCanBeFollowedByItsId) {
  const LoggedIn session = login();
  const Reply first = change(session, "/setdata.cgi", "brlevel:4");
  const Reply second = change(session, "/setdisplay.cgi", "set=0&key=offset&value=-5");
  EXPECT_EQ(headerOf(first, "X-ZOL-Write-Id"), "1");
  EXPECT_EQ(headerOf(second, "X-ZOL-Write-Id"), "2");

  // As the device thread reports: the first echoed, the second refused.
  const auto one = state.TakeWriteRequest();
  const auto two = state.TakeWriteRequest();
  ASSERT_TRUE(one && two);
  // Reporting success gives the change the fate "written"; reporting failure with a message gives
  // "failed" with that message.
  state.finishWrite(*one, true);
  state.finishWrite(*two, false, "Error write register !!!");
  const std::string body = handle(session.sign(get("/writes.cgi"))).body;
  // rfind(..., 0) == 0 checks for a prefix, so the list must begin with the entry for id 1.
  EXPECT_EQ(body.rfind(R"({"writes":[{"id":1,"key":"brlevel","set":null,"value":4,)"
                       R"("fate":"written","message":"","deviceValue":null,"at":)",
                       0),
            0u)
      << body;
  EXPECT_NE(body.find(R"({"id":2,"key":"offset","set":0,"value":-5,"fate":"failed",)"
                      R"("message":"Error write register !!!","deviceValue":null,"at":)"),
            std::string::npos)
      << body;

  // A poll that could not read brightness (the last block) settles nothing.
  state.noteTurn({static_cast<int>(kRegisterBlocks.size() - 1)}, true);
  state.storeDecode([](DATA_ZOL& d) { d.brlevel = 7; }, false);
  EXPECT_NE(handle(session.sign(get("/writes.cgi"))).body.find(R"("fate":"written")"),
            std::string::npos);
  // One that read it, showing another value: kept, with the device's value.
  state.noteTurn({}, true);
  state.storeDecode([](DATA_ZOL& d) { d.brlevel = 7; }, true);
  EXPECT_NE(handle(session.sign(get("/writes.cgi")))
                .body.find(R"("fate":"kept","message":"","deviceValue":7,)"),
            std::string::npos);

  // One change by its id; an id never given, or no number, is no change.
  const Reply byId = handle(session.sign(get("/writes.cgi?id=2")));
  EXPECT_EQ(byId.status, 200u);
  EXPECT_EQ(byId.body.rfind(R"({"id":2,"key":"offset","set":0,"value":-5,"fate":"failed",)", 0), 0u)
      << byId.body;
  EXPECT_NE(byId.body.find(R"(,"source":"site","device":0})"), std::string::npos) << byId.body;
  // Id 3 was never given, so the lookup returns 404; an empty, non-numeric or negative id is a
  // malformed request and returns 400.
  EXPECT_EQ(handle(session.sign(get("/writes.cgi?id=3"))).status, 404u);
  for (const char* bad : {"/writes.cgi?id=", "/writes.cgi?id=x", "/writes.cgi?id=-1"}) {
    EXPECT_EQ(handle(session.sign(get(bad))).status, 400u) << bad;
  }
}

// The new documents keep the same guards as the others: GET is refused as the wrong method, a
// missing token or a foreign origin returns 403, and unsigned reads return 403.
TEST_F(ChangeFateTest, TheNewDocumentsKeepTheGuards) {
  const LoggedIn session = login();
  EXPECT_EQ(
      handle(session.sign(TestRequest{"GET", "/setdisplay.cgi?set=1&key=offset&value=1"})).status,
      405u);
  TestRequest noToken = session.sign(postForm("/setdisplay.cgi", "set=1&key=offset&value=1"));
  noToken.zolToken.clear();
  EXPECT_EQ(handle(noToken).status, 403u);
  TestRequest foreign = session.sign(postForm("/setdisplay.cgi", "set=1&key=offset&value=1"));
  foreign.origin = "http://localhost:8000";
  EXPECT_EQ(handle(foreign).status, 403u);
  EXPECT_EQ(state.queuedWrites(), 0u);
  for (const char* document : {"/writes.cgi", "/display_sets.cgi"}) {
    EXPECT_EQ(handle(get(document)).status, 403u) << document;
  }
}

}  // namespace
}  // namespace zol::test
