// Shared pieces of the in-process web tests: a temporary Web folder, a device
// state, a context with a controllable clock, and request helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "device/device_state.h"
#include "web/password.h"
#include "web/request_handler.h"
#include "web/sessions.h"

namespace zol::test {

// A folder under the test temp folder, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "zol-web-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& relative, const std::string& content) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

struct TestRequest {
  TestRequest(std::string m = "GET", std::string t = "/")
      : method(std::move(m)), target(std::move(t)) {}

  std::string method;
  std::string target;
  std::optional<std::string> host = "localhost";
  std::optional<std::string> origin;
  std::string contentType;
  std::string cookie;
  std::string body;

  RequestView view() const {
    RequestView v;
    v.method = method;
    v.target = target;
    if (host) v.host = *host;
    if (origin) v.origin = *origin;
    v.contentType = contentType;
    v.cookie = cookie;
    v.body = body;
    return v;
  }
};

inline TestRequest get(std::string target) {
  return TestRequest{"GET", std::move(target)};
}
inline TestRequest postForm(std::string target, std::string body) {
  TestRequest request{"POST", std::move(target)};
  request.contentType = "application/x-www-form-urlencoded";
  request.body = std::move(body);
  return request;
}

// The body a reply would send: the text, or the streamed file's bytes.
inline std::string bodyOf(Reply& reply) {
  if (!reply.hasFile()) return reply.body;
  std::string content(reply.file.size(), '\0');
  boost::beast::error_code ec;
  reply.file.file().seek(0, ec);
  size_t done = 0;
  while (done < content.size() && !ec) {
    const size_t got = reply.file.file().read(content.data() + done, content.size() - done, ec);
    if (got == 0) break;
    done += got;
  }
  content.resize(done);
  return content;
}

inline const std::string& quarkHash() {
  static const std::string hash = hashPassword("quark");
  return hash;
}

class WebTest : public ::testing::Test {
 protected:
  Reply handle(const TestRequest& request) { return handleRequest(request.view(), context); }

  // Logs in as the site does and returns the Cookie header to send.
  std::string login() {
    Reply reply = handle(postForm("/password.cgi", "psw:quark"));
    EXPECT_EQ(reply.body, R"({"pswAnswer":"yes"})");
    for (const auto& [name, value] : reply.extraHeaders) {
      if (name == "Set-Cookie") return value.substr(0, value.find(';'));
    }
    ADD_FAILURE() << "no session cookie";
    return {};
  }

  DeviceState state;
  SessionStore sessions;
  TempFolder web;
  SessionStore::Clock::time_point now = SessionStore::Clock::time_point{} + std::chrono::hours(24);
  WebContext context{state, web.path(), quarkHash(), sessions, "zolpc", [this] { return now; }};
};

}  // namespace zol::test
