// The site's files on Windows: names that Windows reads as something else
// than a file of the folder (devices, streams, drives), links out of the
// folder (under Wine: a Linux symbolic link), and the folder beside the .exe.
#include <gtest/gtest.h>

// winsock2.h before windows.h, as Asio's headers below need it.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "base/program_file.h"
#include "tests/web/static_files_fixture.h"
#include "web/http_server.h"

namespace zol::test {
namespace {

TEST_F(StaticFilesTest, NamesThatAreNotFilesOfTheFolderAreNotFound) {
  for (const char* target :
       {"/CON", "/nul.html", "/NUL", "/images/aux.png", "/COM1", "/lpt1.css", "/CONOUT$",
        "/index.html::$DATA", "/index.html:x", "/C:/windows/win.ini", "/C:\\windows\\win.ini",
        "/images\\..\\..\\x.ini", "/index.html*", "/index.htm?", "/images"}) {
    SCOPED_TRACE(target);
    Reply reply = handle(get(target));
    EXPECT_EQ(reply.status, 404u);
    EXPECT_FALSE(reply.hasFile());
    EXPECT_EQ(reply.body, "404 Not Found");
  }
  // A backslash separates folders on Windows; the file is still in the folder.
  Reply reply = handle(get("/images%5Cfavicon.ico"));
  EXPECT_EQ(bodyOf(reply), "ICO");
}

TEST_F(StaticFilesTest, LinksOutOfTheFolderAreNotFound) {
  const auto outside = web.path().parent_path() / (web.path().filename().string() + "-out.html");
  std::ofstream(outside) << "outside";
  // A symbolic link as Windows makes it, where the system lets us.
  bool made = ::CreateSymbolicLinkW((web.path() / L"link.html").c_str(), outside.c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  made = ::CreateSymbolicLinkW(
             (web.path() / L"up").c_str(), web.path().parent_path().c_str(),
             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 ||
         made;
  if (!made) GTEST_SKIP() << "this system makes no symbolic links";
  const std::vector<std::string> targets = {
      "/link.html", "/up/" + outside.filename().string(),
      "/up/" + web.path().filename().string() + "/index.html"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(handle(get(target)).status, 404u);
  }
  std::filesystem::remove(outside);
}

TEST(WebFolderTest, IsBesideTheExecutableWhateverTheWorkingFolder) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  const auto folder = defaultWebFolder();
  std::filesystem::current_path(before);
  EXPECT_EQ(folder.filename(), "Web");
  EXPECT_TRUE(std::filesystem::exists(folder.parent_path() / "web_handler_tests.exe"));
  EXPECT_EQ(runningProgram().filename(), "web_handler_tests.exe");
}

}  // namespace
}  // namespace zol::test
