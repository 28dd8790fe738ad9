// A Web folder with files of every type the server names.
#pragma once

#include "web_fixture.h"

namespace zol::test {

class StaticFilesTest : public WebTest {
 protected:
  void SetUp() override {
    web.write("index.html", "<h1>ZOL</h1>");
    web.write("images/favicon.ico", "ICO");
    web.write("images/logo.PNG", "PNG");
    web.write("app.js", "js();");
    web.write("js/main.mjs", "import './a.js';");
    web.write("a.css.png", "css1");
    web.write("a.png.css", "css2");
    web.write("empty.txt", "");
    web.write("style.css", "p{}");
  }
};

}  // namespace zol::test
