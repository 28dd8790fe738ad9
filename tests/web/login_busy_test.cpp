// One argon2id check at a time: while a check runs, a further login or
// password change is turned away at once with 503, not queued.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "auth/login_guard.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

class LoginBusyTest : public WebTest {
 protected:
  LoginBusyTest() {
    // The first check tells that it runs and holds on until released.
    context.loginGuard =
        std::make_shared<LoginGuard>([this](const std::string&, const std::string& candidate) {
          entered.set_value();
          release.get_future().wait();
          return candidate == "quark";
        });
  }
  std::promise<void> entered, release;
  MemoryPasswordFile file;
};

TEST_F(LoginBusyTest, ASecondTryWhileACheckRunsGets503AtOnce) {
  std::future<Reply> first = std::async(std::launch::async, [this] {
    TestRequest request = postForm("/password.cgi", "psw:quark");
    request.peer = "10.0.0.1";
    return handle(request);
  });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  TestRequest second = postForm("/password.cgi", "psw:quark");
  second.peer = "10.0.0.2";
  Reply busy = handle(second);
  EXPECT_EQ(busy.status, 503u);
  EXPECT_NE(busy.body.find("Busy"), std::string::npos) << busy.body;
  EXPECT_EQ(cookieOf(busy), "");

  // Checking the current password for a change is such a check too.
  context.passwordFile = &file;
  const SessionStore::Login changer = sessions.create(now);
  TestRequest change = postForm("/setpassword.cgi", "oldpsw:quark&newpsw:n3w-pass&again:n3w-pass");
  change.cookie = "zol_session=" + changer.id;
  change.zolToken = changer.writeToken;
  EXPECT_EQ(handle(change).status, 503u);
  EXPECT_EQ(file.hash, "");

  release.set_value();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(first.get().body.rfind(R"({"pswAnswer":"yes","token":")", 0), 0u);
  // A busy answer is no wrong password: the address need not wait.
  EXPECT_EQ(context.loginGuard->waitFor("10.0.0.2", now), std::chrono::seconds(0));
}

}  // namespace
}  // namespace zol::test
