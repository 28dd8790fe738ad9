#include "web/static_files.h"

#include <boost/beast/core/file.hpp>

#include "web/site_file.h"

namespace zol {
namespace {

bool hasDotDotSegment(std::string_view document) {
  size_t start = 0;
  while (start <= document.size()) {
    size_t end = document.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = document.size();
    if (document.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Bigger files are streamed from the open file.
constexpr uint64_t kWholeFileBytes = 64 * 1024;

// The file's bytes, at most `size` of them (it may shrink meanwhile).
std::string readUpTo(boost::beast::file& file, uint64_t size, boost::beast::error_code& ec) {
  std::string out(static_cast<size_t>(size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    const size_t n = file.read(out.data() + got, out.size() - got, ec);
    if (ec || n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

Reply notFound() {
  return textReply(404, "text/html; charset=utf-8", "404 Not Found");
}

}  // namespace

std::string contentTypeFor(std::string_view document) {
  std::string_view type;
  if (document.find(".ico") != std::string_view::npos) type = "image/x-icon";
  if (document.find(".png") != std::string_view::npos) type = "image/png";
  if (document.find(".css") != std::string_view::npos) type = "text/css";
  // Replies say nosniff, so a script must be named one to be run.
  if (document.find(".js") != std::string_view::npos) type = "text/javascript";
  if (document.find(".mjs") != std::string_view::npos) type = "text/javascript";
  if (document.find(".html") != std::string_view::npos) type = "text/html";
  // A name matching no row keeps the server's default type and charset.
  if (type.empty()) return std::string(kLatin1Html);
  return std::string(type) + "; charset=utf-8";
}

Reply staticFile(const SiteFolder& webFolder, std::string_view document) {
  if (document == "/") {
    document = "/index.html";
  } else if (document == "/favicon.ico") {
    document = "/images/favicon.ico";
  }
  // Without a leading "/" the name would be glued to the folder's own name
  // ("Web" + "x" is the sibling "Webx"); ".." would climb out of the folder.
  if (document.empty() || document.front() != '/' || hasDotDotSegment(document)) {
    return notFound();
  }
  Reply reply;
  if (keptSiteFile(webFolder, document, reply.body)) {
    reply.contentType = contentTypeFor(document);
    return reply;
  }
  boost::beast::file file;
  uint64_t size = 0;
  if (!openSiteFile(webFolder, document, file, size)) return notFound();

  boost::beast::error_code ec;
  if (size <= kWholeFileBytes) {
    // Read here and sent with its header in one write: no second look at the
    // file's size, no seek, no file kept open while the reply goes out.
    reply.body = readUpTo(file, size, ec);
    if (!ec) keepSiteFile(webFolder, document, file, reply.body);
  } else {
    reply.file.reset(std::move(file), ec);
  }
  if (ec) return notFound();
  reply.contentType = contentTypeFor(document);
  return reply;
}

}  // namespace zol
