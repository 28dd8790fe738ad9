// Which certificate the site's HTTPS uses: the user's own PEM files, named
// in the settings file and never changed, or a self-signed pair kept beside
// the settings file, made at the first start and made again only when it is
// missing or unreadable (the old files then moved aside, not overwritten).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace zol {

struct SiteCertificate {
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
  std::string fingerprint;  // SHA-256, colon-separated hex
};

// <settings file>.cert.pem and <settings file>.key.pem.
SiteCertificate generatedCertificateFiles(const std::filesystem::path& settingsFile);

// `certFile` empty: the generated pair, made when needed (both files the
// owner's only). Else the user's files, a relative path taken beside the
// settings file; `keyFile` empty: the key is in `certFile` too. `log` hears what was made or moved
// aside. False with `error` when no usable pair can be had.
bool prepareSiteCertificate(const std::filesystem::path& settingsFile,
                            const std::filesystem::path& certFile,
                            const std::filesystem::path& keyFile,
                            const std::function<void(const std::string&)>& log,
                            SiteCertificate& result, std::string& error);

}  // namespace zol
