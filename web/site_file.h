// Opening one of the site's files for reading so that no link can lead out
// of the site's folder: a symbolic link (or, on Windows, a junction or any
// other reparse point) on the way is refused, also one that stays inside.
#pragma once

#include <boost/beast/core/file.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/site_folder.h"

namespace zol {

// Opens the regular file `document` ("/images/favicon.ico", no ".."
// segment) beneath `folder` into `file`, and tells its `size`. False for
// anything else: a missing file, a folder, a device, a path through a link.
bool openSiteFile(const SiteFolder& folder, std::string_view document, boost::beast::file& file,
                  uint64_t& size);

// The whole of a small file as kept from an earlier read of `document`, when
// its name still leads to that file unchanged; false otherwise, and always
// on Windows.
bool keptSiteFile(const SiteFolder& folder, std::string_view document, std::string& bytes);
// Keeps `bytes`, the whole of `file` as just read for `document`, for keptSiteFile.
void keepSiteFile(const SiteFolder& folder, std::string_view document,
                  const boost::beast::file& file, const std::string& bytes);

}  // namespace zol
