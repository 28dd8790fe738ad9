// What the request handler sees of a request and what it answers, free of any
// socket so that routing and endpoints can be tested in-process.
#pragma once

#include <boost/beast/http/file_body.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zol {

struct RequestView {
  std::string_view method;  // as sent; the handler upper-cases it
  std::string_view target;  // the raw request target, query included
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> secFetchSite;  // the browser's word on who asks
  std::string_view zolToken;                     // the X-ZOL-Token header, empty when absent
  std::string_view contentType;
  std::string_view cookie;  // the Cookie header, empty when absent
  std::string_view body;
  std::string_view peer;  // the client's address (http/peer_address.h); empty: unknown
  bool secure = false;    // it came over HTTPS
};

// The header that carries a session's write token (see SessionStore).
inline constexpr std::string_view kTokenHeader = "X-ZOL-Token";

// Content types the router and the endpoints answer with.
inline constexpr std::string_view kLatin1Html = "text/html; charset=ISO-8859-1";
inline constexpr std::string_view kLatin1Text = "text/plain; charset=ISO-8859-1";

// A reply body made piece by piece and sent with chunked transfer coding, so
// that a long download costs the same memory whatever its length. Each call
// appends the next piece to `out`: kMore, or kDone after the last one; kFailed
// cuts the connection without the closing chunk, so the client sees the
// download as incomplete. Runs on a worker and may block briefly.
enum class ChunkStep { kMore, kDone, kFailed };
using ChunkSource = std::function<ChunkStep(std::string& out)>;

struct Reply {
  unsigned status = 200;
  std::string contentType;  // empty: no Content-Type header
  std::string body;
  // An open file to stream as the body in place of `body` (static files).
  boost::beast::http::file_body::value_type file;
  // A body streamed in chunks in place of `body` (long downloads); empty: none.
  ChunkSource chunks;
  // HEAD: Content-Length of `body` is announced but no body is sent.
  bool omitBody = false;
  std::vector<std::pair<std::string, std::string>> extraHeaders;  // e.g. Set-Cookie

  bool hasFile() const { return file.is_open(); }
  bool hasChunks() const { return static_cast<bool>(chunks); }
  uint64_t contentLength() const { return hasFile() ? file.size() : body.size(); }
};

Reply textReply(unsigned status, std::string_view contentType, std::string body);

}  // namespace zol
