// Small site files kept between requests: served only while the name leads to
// the very file that was read, unchanged.
#include "web/site_file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "web_fixture.h"

namespace zol::test {
namespace {

class SiteFileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folderFd = ::open(web.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
  }
  void TearDown() override { ::close(folderFd); }

  // Keeps the file as the server does after reading it: its bytes and its stat.
  void keep(SiteFileCache& cache, const std::string& document) const {
    const std::string relative = document.substr(document.find_first_not_of('/'));
    struct stat info {};
    ASSERT_EQ(::fstatat(folderFd, relative.c_str(), &info, 0), 0) << document;
    std::ifstream in(web.path() / relative, std::ios::binary);
    cache.keep(document, info, std::string(std::istreambuf_iterator<char>(in), {}));
  }

  std::string found(const SiteFileCache& cache, const std::string& document) const {
    const auto bytes = cache.find(folderFd, document);
    return bytes ? *bytes : "(none)";
  }

  TempFolder web;
  int folderFd = -1;
};

TEST_F(SiteFileCacheTest, ServedOnlyWhileTheNameLeadsToTheSameUnchangedFile) {
  SiteFileCache cache(std::chrono::milliseconds(0));
  for (const char* name : {"replaced.js", "grown.css", "linked.html", "removed.png", "js/kept.js"})
    web.write(name, "before");
  for (const char* document :
       {"/replaced.js", "/grown.css", "/linked.html", "/removed.png", "/js/kept.js"})
    keep(cache, document);
  EXPECT_EQ(found(cache, "/js/kept.js"), "before");
  EXPECT_EQ(found(cache, "/js//kept.js"), "(none)");  // another name: read by its own

  // A new file put in its place, as an upgrade does.
  web.write("new.js", "after!");
  std::filesystem::rename(web.path() / "new.js", web.path() / "replaced.js");
  // Written where it is.
  web.write("grown.css", "before, and more");
  // A link to the same file, where links are refused.
  std::filesystem::rename(web.path() / "linked.html", web.path() / "target.html");
  std::filesystem::create_symlink("target.html", web.path() / "linked.html");
  std::filesystem::remove(web.path() / "removed.png");
  for (const char* document : {"/replaced.js", "/grown.css", "/linked.html", "/removed.png"}) {
    EXPECT_EQ(found(cache, document), "(none)") << document;
  }
  EXPECT_EQ(found(cache, "/js/kept.js"), "before");
}

TEST_F(SiteFileCacheTest, FileChangedJustBeforeItsReadIsNotKept) {
  // Two changes within the timestamps' granularity would look like one.
  SiteFileCache cache;
  web.write("fresh.js", "new");
  keep(cache, "/fresh.js");
  EXPECT_EQ(found(cache, "/fresh.js"), "(none)");
}

TEST_F(SiteFileCacheTest, ManyNamesStartItOverRatherThanGrow) {
  SiteFileCache cache(std::chrono::milliseconds(0));
  web.write("a.js", "a");
  keep(cache, "/a.js");
  // Names of one file the way a client can vary them, one past the bound.
  const auto name = [](size_t i) { return std::string(i + 2, '/') + "a.js"; };
  for (size_t i = 0; i < SiteFileCache::kMaxFiles; ++i) keep(cache, name(i));
  EXPECT_EQ(found(cache, "/a.js"), "(none)");
  EXPECT_EQ(found(cache, name(SiteFileCache::kMaxFiles - 1)), "a");
}

}  // namespace
}  // namespace zol::test
