// The site's files: aliases, content types by substring, and every way a file
// cannot be served.
#include "web/static_files.h"

#include <gtest/gtest.h>

#include "tests/web/static_files_fixture.h"

namespace zol::test {
namespace {

// "/" stands for index.html and "/favicon.ico" for images/favicon.ico. logo.PNG matches no row
// because it is upper case, so it gets the default ISO-8859-1 type. "%2E" is decoded and the query
// dropped.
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
      {"/js/main.mjs", "text/javascript; charset=utf-8", "import './a.js';"},
      {"/a.css.png", "text/css; charset=utf-8", "css1"},
      {"/a.png.css", "text/css; charset=utf-8", "css2"},
      {"/empty.txt", "text/html; charset=ISO-8859-1", ""},
      {"/index%2Ehtml?v=2", "text/html; charset=utf-8", "<h1>ZOL</h1>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Reply reply = handle(get(c.target));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_FALSE(reply.hasFile());  // small: read whole
    EXPECT_EQ(reply.contentType, c.contentType);
    // The empty file still answers 200, with a length of zero.
    EXPECT_EQ(reply.contentLength(), std::string(c.body).size());
    EXPECT_EQ(bodyOf(reply), c.body);
  }
}

// Exactly 64 KiB is still read whole, while one byte more, or 1 MiB, is streamed. Letters every
// 997 bytes make a dropped or repeated chunk change the body.
TEST_F(StaticFilesTest, FilesOver64KiBAreStreamedFromTheOpenFile) {
  for (const size_t size : {size_t{64 * 1024}, size_t{64 * 1024 + 1}, size_t{1 << 20}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, 'x');
    for (size_t i = 0; i < size; i += 997) bytes[i] = static_cast<char>('a' + i % 26);
    web.write("big.css", bytes);
    Reply reply = handle(get("/big.css"));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.hasFile(), size > 64 * 1024);
    EXPECT_EQ(reply.contentLength(), size);
    EXPECT_EQ(bodyOf(reply), bytes);
  }
}

// From these cases the rows come out in the order ico, png, css, js, html. For example,
// "/x.ico.png" matches ico and then png, so png is shown. "/x.icon" holds ".ico" as a substring.
TEST(ContentTypeTest, LaterRowsWin) {
  EXPECT_EQ(contentTypeFor("/x.html.css.png.ico"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/x.ico.png"), "image/png; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/x.icon"), "image/x-icon; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/x.js.css"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/x.js.html"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/x.mjs.css"), "text/javascript; charset=utf-8");
}

TEST_F(StaticFilesTest, AnswersNotFoundForWhatCannotBeServed) {
  // Files beside the Web folder that no request may reach.
  const auto parent = web.path().parent_path();
  // The sibling is named after the folder plus "-secret", so the target "-secret" joined to the
  // folder path by plain text concatenation would reach it.
  const std::string sibling = web.path().filename().string() + "-secret";
  std::ofstream(parent / sibling) << "secret";
  std::ofstream(parent / "x.ini") << "secret";

  // Besides a missing file and the images folder, these try ".." raw, percent-encoded, behind
  // backslashes, and in lower case leading back inside.
  for (const std::string target :
       {"/missing.png", "/images", "/images/", "/../x.ini", "/%2E%2E/x.ini",
        "/images/..\\..\\x.ini", "/images/%2e%2e/index.html", "-secret"}) {
    SCOPED_TRACE(target);
    Reply reply = handle(get(target));
    EXPECT_EQ(reply.status, 404u);
    EXPECT_FALSE(reply.hasFile());
    EXPECT_EQ(reply.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(reply.body, "404 Not Found");
  }
  // Both files lie outside the temporary folder, so they are removed here.
  std::filesystem::remove(parent / sibling);
  std::filesystem::remove(parent / "x.ini");
}

TEST_F(StaticFilesTest, MissingIndexMakesTheRootNotFound) {
  // Only index.html answers "/"; no other file stands in for it.
  std::filesystem::remove(web.path() / "index.html");
  EXPECT_EQ(handle(get("/")).status, 404u);
}

}  // namespace
}  // namespace zol::test
