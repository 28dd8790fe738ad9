// libFuzzer target: arbitrary bytes through Beast's request parser (with the
// server's limits) and, when they parse, through the request handler, with a
// small Web folder, a live session and the write queue behind it.
#include <sodium.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "auth/sessions.h"
#include "device/device_state.h"
#include "http/beast_request.h"
#include "params/line_keys.h"
#include "web/console_endpoints.h"
#include "web/request_handler.h"
#include "web/setdata_endpoint.h"

namespace {

namespace http = boost::beast::http;

struct Fixture {
  zol::DeviceState state;
  zol::SessionStore sessions;
  std::filesystem::path folder;
  std::unique_ptr<zol::WebContext> context;

  Fixture() {
    char pattern[] = "/tmp/zol-fuzz-web-XXXXXX";
    folder = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder / "images");
    std::ofstream(folder / "index.html") << "<p>index</p>";
    std::ofstream(folder / "images" / "favicon.ico") << "ico";
    std::ofstream(folder.parent_path() / "secret.ini") << "secret";
    // The cheapest hash libsodium makes, so that password checks do not slow
    // the fuzzing down; the password is "quark" as by default.
    if (sodium_init() < 0) std::abort();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, "quark", 5, crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0) {
      std::abort();
    }
    context.reset(new zol::WebContext{state, folder, std::string(hash), sessions, "zolpc"});
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return 0;

  zol::Reply reply = zol::answerRequest(parser.get(), [](const zol::RequestView& view) {
    return zol::handleRequest(view, *fixture.context);
  });
  if (reply.status < 100 || reply.status > 599) std::abort();
  if (reply.hasFile()) {
    // Only files inside the Web folder may ever be opened.
    const auto opened = std::filesystem::read_symlink(
        "/proc/self/fd/" + std::to_string(reply.file.file().native_handle()));
    if (opened.string().rfind(fixture.folder.string() + "/", 0) != 0) std::abort();
  }
  // Writes need a session the fuzzer cannot guess: run the settings write
  // endpoint on the body as well.
  const std::string_view body = parser.get().body();
  if (zol::setDataEndpoint(body.substr(0, 199), fixture.state).status == 200 &&
      body.find(':') == std::string_view::npos) {
    std::abort();  // a write needs "key:value"
  }
  // The apply's line keys come from the query: a refusal always says why.
  zol::LineKeys lineKeys;
  std::string lineKeysError;
  const std::string target(parser.get().target());
  if (!zol::parseLineKeys(zol::formValue(zol::queryOf(target), "line_keys"), lineKeys,
                          lineKeysError) &&
      lineKeysError.empty()) {
    std::abort();
  }
  // Keep the queue from filling for good: the device thread would drain it.
  while (fixture.state.TakeWriteRequest()) {
  }
  return 0;
}
