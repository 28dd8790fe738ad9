// Opening one of the site's files for reading so that no link can lead out
// of the site's folder: a symbolic link (or, on Windows, a junction or any
// other reparse point) on the way is refused, also one that stays inside.
#pragma once

#include <boost/beast/core/file.hpp>
#include <filesystem>
#include <string_view>

namespace zol {

// Opens the regular file `document` ("/images/favicon.ico", no ".."
// segment) beneath `folder` into `file`. False for anything else: a missing
// file, a folder, a device, a path through a link.
bool openSiteFile(const std::filesystem::path& folder, std::string_view document,
                  boost::beast::file& file);

}  // namespace zol
