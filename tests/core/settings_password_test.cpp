// The site password as the server takes it from a real settings file: a hash
// stored by --set-password reaches the running server and ends its sessions;
// a change from the site is written to the file.
#include "settings/settings_password.h"

#include <fstream>
#include <sstream>

#include "cli/set_password.h"
#include "settings/settings_file.h"
#include "tests/web/web_fixture.h"
#include "web/password_change_endpoint.h"

namespace zol {
namespace {

using test::get;
using test::postForm;
using test::TestRequest;

class SettingsPasswordTest : public test::WebTest {
 protected:
  SettingsPasswordTest() {
    context.password = SitePassword{};  // no file yet: the default password
    context.passwordFile = &file;
  }

  void setPasswordOnTheCommandLine(const std::string& password) {
    std::istringstream input(password + "\n");
    std::FILE* out = std::tmpfile();
    ASSERT_EQ(setPasswordFromInput(input, path, out, out), 0);
    std::fclose(out);
  }
  Reply loginFrom(const std::string& peer, const std::string& password) {
    TestRequest request = postForm("/password.cgi", "psw:" + password);
    request.peer = peer;
    return handle(request);
  }
  unsigned setData(const test::LoggedIn& session) {
    return handle(session.sign(postForm("/setdata.cgi", "brlevel:1"))).status;
  }
  bool logged(const std::string& part) const {
    for (const std::string& line : log) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  const std::filesystem::path path = web.path() / "zol.INI";
  std::vector<std::string> log;
  SettingsPassword file{path, [this](const std::string& line) { log.push_back(line); }};
};

TEST_F(SettingsPasswordTest, APasswordSetOnTheCommandLineEndsTheSessions) {
  const test::LoggedIn session = login();
  ASSERT_EQ(setData(session), 200u);

  setPasswordOnTheCommandLine("fr0m-cli");
  EXPECT_EQ(setData(session), 403u);
  EXPECT_TRUE(logged("The site password changed in " + path.string())) << log.size();
  EXPECT_EQ(loginFrom("192.168.1.20", "fr0m-cli").body.rfind(R"({"pswAnswer":"yes")", 0), 0u);
  EXPECT_EQ(loginFrom("127.0.0.1", "quark").body, R"({"pswAnswer":"no"})");
  now += LoginGuard::kLongestWait;

  // Other keys written to the file change the stamp, not the password.
  const std::string again = loginFrom("192.168.1.21", "fr0m-cli").body;
  ASSERT_EQ(again.rfind(R"({"pswAnswer":"yes")", 0), 0u) << again;
  const size_t live = sessions.size();
  std::string error;
  ASSERT_TRUE(writeSerialParameters(path, {9600, 0, 0, 8}, error)) << error;
  EXPECT_EQ(setData(login("fr0m-cli")), 200u);
  EXPECT_EQ(sessions.size(), live + 1);
}

TEST_F(SettingsPasswordTest, AChangeFromTheSiteIsWrittenAndNotTakenUpTwice) {
  const test::LoggedIn session = login();
  Reply reply = handle(
      session.sign(postForm("/setpassword.cgi", "oldpsw:quark&newpsw:s1te-pass&again:s1te-pass")));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const test::LoggedIn renewed = loggedInBy(reply);

  std::vector<std::string> problems;
  EXPECT_TRUE(verifyPassword(readSettings(path, problems).passwordHash, "s1te-pass"));
  EXPECT_FALSE(file.changedHash());  // its own write is no change from outside
  EXPECT_EQ(setData(renewed), 200u);
  EXPECT_TRUE(logged("changed on the site"));

  // A hash spoilt by hand: the problem is logged and the default applies again.
  std::ofstream(path, std::ios::trunc) << "[Web]\nPasswordHash=oops\n";
  EXPECT_EQ(handle(get("/password_state.cgi")).body, R"({"defaultPassword":true})");
  EXPECT_TRUE(logged("is no password hash")) << log.size();
  EXPECT_EQ(setData(renewed), 403u);
}

}  // namespace
}  // namespace zol
