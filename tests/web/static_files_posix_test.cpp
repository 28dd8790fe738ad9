// The site's files on POSIX: FIFOs, symbolic links, unreadable files, and the
// folder beside the program found through /proc/self/exe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/web/static_files_fixture.h"
#include "web/http_server.h"
#include "web/open_beneath.h"

namespace zol::test {
namespace {

// A FIFO under a page's name gets the same bare 404 as an absent file, with no open file attached,
// since a plain blocking open for reading would wait for a writer.
TEST_F(StaticFilesTest, FifoIsNotFound) {
  ASSERT_EQ(::mkfifo((web.path() / "pipe.html").c_str(), 0600), 0);
  Reply reply = handle(get("/pipe.html"));
  EXPECT_EQ(reply.status, 404u);
  EXPECT_FALSE(reply.hasFile());
  EXPECT_EQ(reply.body, "404 Not Found");
}

// Symbolic links in the folder: to a file outside, to /etc, and also those
// that stay inside are refused; the folder itself may be reached by a link.
class SymlinkTest : public StaticFilesTest {
 protected:
  void SetUp() override {
    StaticFilesTest::SetUp();
    // Every link points where a request must not reach through it: a file beside the folder (by
    // absolute path and by "../"), /etc and a file in it, and even index.html and images, which
    // stay inside.
    outside = web.path().parent_path() / (web.path().filename().string() + "-outside.html");
    std::ofstream(outside) << "outside";
    link(outside, "outside.html");
    link("/etc", "etc");
    link("/etc/passwd", "passwd.html");
    link("../" + outside.filename().string(), "up.html");
    link("index.html", "inner.html");
    link("images", "pictures");
  }
  // The outside file lies beside the temporary folder, so removing that folder does not clean it
  // up.
  void TearDown() override { std::filesystem::remove(outside); }
  void link(const std::filesystem::path& to, const std::string& name) {
    std::filesystem::create_symlink(to, web.path() / name);
  }

  std::filesystem::path outside;
};

// "//etc/passwd" shows that a doubled slash still lands on the folder's "etc" link rather than the
// system's /etc.
const char* const kThroughLinks[] = {"/outside.html",         "/etc/passwd", "/etc/hostname",
                                     "/passwd.html",          "/up.html",    "/inner.html",
                                     "/pictures/favicon.ico", "//etc/passwd"};

TEST_F(SymlinkTest, PathsThroughLinksAreNotFound) {
  for (const char* target : kThroughLinks) {
    SCOPED_TRACE(target);
    Reply reply = handle(get(target));
    EXPECT_EQ(reply.status, 404u);
    EXPECT_FALSE(reply.hasFile());
    EXPECT_EQ(reply.body, "404 Not Found");
  }
  // The real names still serve.
  Reply reply = handle(get("/images/favicon.ico"));
  // The real name still working shows the 404s above come from the links, not from a broken
  // folder.
  EXPECT_EQ(bodyOf(reply), "ICO");
}

TEST_F(SymlinkTest, BothWaysOfOpeningAgree) {
  const int folder = ::open(web.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // Both openers take a folder descriptor, a path and open flags, and give a negative value on
  // refusal.
  for (const auto open : {openBeneath, openBeneathByWalk}) {
    for (const char* path : kThroughLinks) {
      const int fd = open(folder, path, O_RDONLY);
      EXPECT_LT(fd, 0) << path;
      if (fd >= 0) ::close(fd);
    }
    // Paths naming the folder itself, or using "..", are refused, even where the result would end
    // inside.
    for (const char* path : {"", "/", "images/..", "images/../index.html", ".."}) {
      EXPECT_LT(open(folder, path, O_RDONLY), 0) << path;
    }
    for (const char* path :
         {"index.html", "/images/favicon.ico", "images//favicon.ico", "./images/./favicon.ico"}) {
      const int fd = open(folder, path, O_RDONLY);
      EXPECT_GE(fd, 0) << path;
      if (fd >= 0) ::close(fd);
    }
  }
  ::close(folder);
}

// Links are refused inside the folder, but the configured folder path may itself be one.
TEST_F(SymlinkTest, FolderReachedByALinkServes) {
  const auto folderLink = web.path().parent_path() / (web.path().filename().string() + "-link");
  std::filesystem::create_symlink(web.path(), folderLink);
  context.webFolder = folderLink;
  Reply reply = handle(get("/"));
  EXPECT_EQ(bodyOf(reply), "<h1>ZOL</h1>");
  std::filesystem::remove(folderLink);
}

TEST_F(StaticFilesTest, UnreadableFileIsNotFound) {
  // Root ignores permission bits, so the open would succeed and nothing would be tested.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  web.write("locked.html", "x");
  std::filesystem::permissions(web.path() / "locked.html", std::filesystem::perms::none);
  EXPECT_EQ(handle(get("/locked.html")).status, 404u);
}

// With the working folder at "/", a folder found relative to it could not have the test program
// beside it. The old working folder comes back before the checks.
TEST(WebFolderTest, IsBesideTheProgramWhateverTheWorkingFolder) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path("/");
  const auto folder = defaultWebFolder();
  std::filesystem::current_path(before);
  EXPECT_EQ(folder.filename(), "Web");
  EXPECT_TRUE(std::filesystem::exists(folder.parent_path() / "web_handler_tests"));
}

}  // namespace
}  // namespace zol::test
