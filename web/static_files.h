// The site's files, served from the Web folder: small ones read whole, bigger ones streamed from
// the open file.
#pragma once

#include <filesystem>
#include <string_view>

#include "http/request.h"
#include "web/site_folder.h"

namespace zol {

// Content type (with its charset) for a document, by case-sensitive substring
// tests in the order .ico, .png, .css, .js, .html, the last match winning.
std::string contentTypeFor(std::string_view document);

// Answers a GET of `document` (decoded, without the query) from `webFolder`.
// "/" and "/favicon.ico" are aliases; a ".." segment, a document not starting
// with "/", a path through a symbolic link, a missing file, a folder or an
// unreadable file get 404.
Reply staticFile(const SiteFolder& webFolder, std::string_view document);

}  // namespace zol
