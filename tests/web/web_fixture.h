// Shared pieces of the in-process web tests: a temporary Web folder, a device
// state, a context with a controllable clock, and request helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "auth/sessions.h"
#include "device/device_state.h"
#include "settings/password.h"
#include "settings/password_file.h"
#include "tests/temp_folder.h"
#include "web/request_handler.h"

namespace zol::test {

// A folder under the test temp folder, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder() { path_ = makeUniqueFolder(::testing::TempDir(), "zol-web-"); }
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
  std::optional<std::string> secFetchSite;
  std::string zolToken;
  std::string contentType;
  std::string cookie;
  std::string body;
  std::string peer = "127.0.0.1";
  bool secure = false;

  RequestView view() const {
    RequestView v;
    v.method = method;
    v.target = target;
    if (host) v.host = *host;
    if (origin) v.origin = *origin;
    if (secFetchSite) v.secFetchSite = *secFetchSite;
    v.zolToken = zolToken;
    v.contentType = contentType;
    v.cookie = cookie;
    v.body = body;
    v.peer = peer;
    v.secure = secure;
    return v;
  }
};

inline TestRequest get(std::string target) {
  return TestRequest{"GET", std::move(target)};
}
// A form POST as the site's own page sends it: its Origin is this server.
inline TestRequest postForm(std::string target, std::string body) {
  TestRequest request{"POST", std::move(target)};
  request.origin = "http://localhost";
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

// The value of header `name` among a reply's extra headers; empty without it.
inline std::string headerOf(const Reply& reply, std::string_view name) {
  for (const auto& [key, value] : reply.extraHeaders) {
    if (key == name) return value;
  }
  return {};
}

// A login's Cookie header and write token, as the site keeps them.
struct LoggedIn {
  std::string cookie;
  std::string token;

  // `request` as the site sends a change.
  TestRequest sign(TestRequest request) const {
    request.cookie = cookie;
    request.zolToken = token;
    return request;
  }
};

inline const std::string& quarkHash() {
  static const std::string hash = hashPassword("quark");
  return hash;
}

// A settings file kept in memory: `changed` stands for an edit by someone
// else, which the server takes up on its next look.
class MemoryPasswordFile : public PasswordFile {
 public:
  std::optional<std::string> changedHash() override { return std::exchange(changed, std::nullopt); }
  bool storeHash(const std::string& newHash, std::string& message) override {
    if (failWrites) {
      message = "Unable to write to test.INI";
      return false;
    }
    hash = newHash;
    return true;
  }

  std::string hash;
  std::optional<std::string> changed;
  bool failWrites = false;
};

class WebTest : public ::testing::Test {
 protected:
  // A device that answers: changes are taken.
  WebTest() { state.noteRead(true); }

  Reply handle(const TestRequest& request) { return handleRequest(request.view(), context); }

  // Logs in as the site does.
  LoggedIn login(const std::string& password = "quark") {
    Reply reply = handle(postForm("/password.cgi", "psw:" + password));
    constexpr std::string_view kYes = R"({"pswAnswer":"yes","token":")";
    if (reply.body.rfind(kYes, 0) != 0) ADD_FAILURE() << "no yes in " << reply.body;
    const LoggedIn session = loggedInBy(reply);
    if (session.cookie.empty()) ADD_FAILURE() << "no session cookie";
    return session;
  }

  // The session a reply opens: its Set-Cookie and the token in its body.
  static LoggedIn loggedInBy(const Reply& reply) {
    LoggedIn session;
    session.cookie = cookieOf(reply);
    constexpr std::string_view kToken = R"("token":")";
    const size_t at = reply.body.find(kToken);
    if (at != std::string::npos && reply.body.size() >= at + kToken.size() + 64 + 2) {
      session.token = reply.body.substr(at + kToken.size(), 64);
    } else {
      ADD_FAILURE() << "no token in " << reply.body;
    }
    return session;
  }

  // The Cookie header a reply's Set-Cookie asks for; empty without one.
  static std::string cookieOf(const Reply& reply) {
    for (const auto& [name, value] : reply.extraHeaders) {
      if (name == "Set-Cookie") return value.substr(0, value.find(';'));
    }
    return {};
  }

  DeviceState state;
  SessionStore sessions;
  TempFolder web;
  SessionStore::Clock::time_point now = SessionStore::Clock::time_point{} + std::chrono::hours(24);
  WebContext context{state, web.path(), quarkHash(), sessions, "zolpc", [this] { return now; }};
};

}  // namespace zol::test
