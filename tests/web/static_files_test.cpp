// The site's files: aliases, content types by substring, and every way a file
// cannot be served.
#include "web/static_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "web/http_server.h"
#include "web/open_beneath.h"
#include "web_fixture.h"

namespace zol::test {
namespace {

class StaticFilesTest : public WebTest {
 protected:
  void SetUp() override {
    web.write("index.html", "<h1>ZOL</h1>");
    web.write("images/favicon.ico", "ICO");
    web.write("images/logo.PNG", "PNG");
    web.write("app.js", "js();");
    web.write("a.css.png", "css1");
    web.write("a.png.css", "css2");
    web.write("empty.txt", "");
    web.write("style.css", "p{}");
  }
};

TEST_F(StaticFilesTest, ServesFilesTypedByName) {
  const struct {
    const char* target;
    const char* contentType;
    const char* body;
  } cases[] = {
      {"/", "text/html; charset=utf-8", "<h1>ZOL</h1>"},
      {"/favicon.ico", "image/x-icon; charset=utf-8", "ICO"},
      {"/images/favicon.ico", "image/x-icon; charset=utf-8", "ICO"},
      {"/style.css", "text/css; charset=utf-8", "p{}"},
      // The type tests are case-sensitive and look anywhere in the name.
      {"/images/logo.PNG", "text/html; charset=ISO-8859-1", "PNG"},
      {"/app.js", "text/javascript; charset=utf-8", "js();"},
      {"/a.css.png", "text/css; charset=utf-8", "css1"},
      {"/a.png.css", "text/css; charset=utf-8", "css2"},
      {"/empty.txt", "text/html; charset=ISO-8859-1", ""},
      {"/index%2Ehtml?v=2", "text/html; charset=utf-8", "<h1>ZOL</h1>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Reply reply = handle(get(c.target));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(reply.hasFile());
    EXPECT_EQ(reply.contentType, c.contentType);
    EXPECT_EQ(reply.contentLength(), std::string(c.body).size());
    EXPECT_EQ(bodyOf(reply), c.body);
  }
}

TEST(ContentTypeTest, LaterRowsWin) {
  EXPECT_EQ(contentTypeFor("/x.html.css.png.ico"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/x.ico.png"), "image/png; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/x.icon"), "image/x-icon; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/x.js.css"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/x.js.html"), "text/html; charset=utf-8");
}

TEST_F(StaticFilesTest, AnswersNotFoundForWhatCannotBeServed) {
  // Files beside the Web folder that no request may reach.
  const auto parent = web.path().parent_path();
  const std::string sibling = web.path().filename().string() + "-secret";
  std::ofstream(parent / sibling) << "secret";
  std::ofstream(parent / "x.ini") << "secret";
  ASSERT_EQ(::mkfifo((web.path() / "pipe.html").c_str(), 0600), 0);

  for (const std::string target :
       {"/missing.png", "/images", "/images/", "/../x.ini", "/%2E%2E/x.ini",
        "/images/..\\..\\x.ini", "/images/%2e%2e/index.html", "-secret", "/pipe.html"}) {
    SCOPED_TRACE(target);
    Reply reply = handle(get(target));
    EXPECT_EQ(reply.status, 404u);
    EXPECT_FALSE(reply.hasFile());
    EXPECT_EQ(reply.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(reply.body, "404 Not Found");
  }
  std::filesystem::remove(parent / sibling);
  std::filesystem::remove(parent / "x.ini");
}

// Symbolic links in the folder: to a file outside, to /etc, and also those
// that stay inside are refused; the folder itself may be reached by a link.
class SymlinkTest : public StaticFilesTest {
 protected:
  void SetUp() override {
    StaticFilesTest::SetUp();
    outside = web.path().parent_path() / (web.path().filename().string() + "-outside.html");
    std::ofstream(outside) << "outside";
    link(outside, "outside.html");
    link("/etc", "etc");
    link("/etc/passwd", "passwd.html");
    link("../" + outside.filename().string(), "up.html");
    link("index.html", "inner.html");
    link("images", "pictures");
  }
  void TearDown() override { std::filesystem::remove(outside); }
  void link(const std::filesystem::path& to, const std::string& name) {
    std::filesystem::create_symlink(to, web.path() / name);
  }

  std::filesystem::path outside;
};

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
  EXPECT_EQ(bodyOf(reply), "ICO");
}

TEST_F(SymlinkTest, BothWaysOfOpeningAgree) {
  const int folder = ::open(web.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const auto open : {openBeneath, openBeneathByWalk}) {
    for (const char* path : kThroughLinks) {
      const int fd = open(folder, path, O_RDONLY);
      EXPECT_LT(fd, 0) << path;
      if (fd >= 0) ::close(fd);
    }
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

TEST_F(SymlinkTest, FolderReachedByALinkServes) {
  const auto folderLink = web.path().parent_path() / (web.path().filename().string() + "-link");
  std::filesystem::create_symlink(web.path(), folderLink);
  context.webFolder = folderLink;
  Reply reply = handle(get("/"));
  EXPECT_EQ(bodyOf(reply), "<h1>ZOL</h1>");
  std::filesystem::remove(folderLink);
}

TEST_F(StaticFilesTest, UnreadableFileIsNotFound) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  web.write("locked.html", "x");
  std::filesystem::permissions(web.path() / "locked.html", std::filesystem::perms::none);
  EXPECT_EQ(handle(get("/locked.html")).status, 404u);
}

TEST_F(StaticFilesTest, MissingIndexMakesTheRootNotFound) {
  std::filesystem::remove(web.path() / "index.html");
  EXPECT_EQ(handle(get("/")).status, 404u);
}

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
