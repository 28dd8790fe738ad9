/*
 * Decides which certificate and key the site's HTTPS uses and fills in their paths and
 * fingerprint. Files named by the user are read and checked but never written. Otherwise the
 * generated pair beside the settings file is reused when both files read and match; if not,
 * whichever of them exist are renamed aside with a UTC time stamp, and a new self-signed pair is
 * made and written, key first. Every file is read through readTextFile capped at kLargestPem, and
 * usablePair is the one check that a pair serves.
 */
#include "tls/site_certificate.h"

#include <ctime>
#include <system_error>

#include "base/text_file.h"
#include "tls/certificate.h"
#include "tls/host_names.h"

namespace zol {

namespace {

// A PEM certificate with its chain is a few kilobytes; anything far larger is none.
constexpr size_t kLargestPem = 1024 * 1024;

std::string asideName(const std::filesystem::path& file) {
  // The stamp is the current UTC time to the second; if that name is taken, "-2", "-3" and so on
  // are appended until a free one is found, and an exists error counts as free.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string name = file.string() + ".aside-" + stamp;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(name, ec); ++n) {
    name = file.string() + ".aside-" + stamp + "-" + std::to_string(n);
  }
  return name;
}

struct PemFile {
  ReadStatus status = ReadStatus::kMissing;
  std::string text;
  std::string error;
};

PemFile readPem(const std::filesystem::path& file) {
  PemFile pem;
  // The status starts at kMissing and is whatever readTextFile returns; `error` carries its reason
  // on failure.
  pem.status = readTextFile(file, kLargestPem, pem.text, pem.error);
  return pem;
}

bool usablePair(const PemPair& pair, SiteCertificate& result, std::string& error) {
  // The key is checked first, so the fingerprint is only filled for a pair whose key matches;
  // `error` says which step failed.
  return certificateMatchesKey(pair, error) &&
         certificateFingerprint(pair.certificate, result.fingerprint, error);
}

bool userCertificate(const std::filesystem::path& certFile, const std::filesystem::path& keyFile,
                     SiteCertificate& result, std::string& error) {
  result.certFile = certFile;
  // An empty key path means one file holds both the certificate and the key PEM blocks.
  result.keyFile = keyFile.empty() ? certFile : keyFile;
  PemPair pair;
  // Reads the certificate file, then the key file, into the pair through pointers; the first
  // unreadable file ends the call with its path in `error`.
  for (const auto& [file, text] : {std::pair{result.certFile, &pair.certificate},
                                   std::pair{result.keyFile, &pair.privateKey}}) {
    const PemFile pem = readPem(file);
    if (pem.status != ReadStatus::kOk) {
      error = "Cannot read " + file.string() + " (" +
              (pem.status == ReadStatus::kMissing ? std::string("no such file") : pem.error) + ")";
      return false;
    }
    *text = pem.text;
  }
  if (!usablePair(pair, result, error)) {
    // The certificate's path is put before the reason, even when the key file was the one at
    // fault.
    error = result.certFile.string() + ": " + error;
    return false;
  }
  return true;
}

}  // namespace

SiteCertificate generatedCertificateFiles(const std::filesystem::path& settingsFile) {
  SiteCertificate files;
  files.certFile = settingsFile.string() + ".cert.pem";
  files.keyFile = settingsFile.string() + ".key.pem";
  return files;
}

bool prepareSiteCertificate(const std::filesystem::path& settingsFile,
                            const std::filesystem::path& certFile,
                            const std::filesystem::path& keyFile,
                            const std::function<void(const std::string&)>& log,
                            SiteCertificate& result, std::string& error) {
  if (!certFile.empty()) {
    const std::filesystem::path folder = settingsFile.parent_path();
    // An empty key path stays empty instead of becoming the folder itself, so userCertificate
    // falls back to the certificate file; an absolute path joined to the folder stays as given.
    return userCertificate(folder / certFile, keyFile.empty() ? keyFile : folder / keyFile, result,
                           error);
  }

  result = generatedCertificateFiles(settingsFile);
  const PemFile cert = readPem(result.certFile);
  const PemFile key = readPem(result.keyFile);
  // A missing file is not logged: on the first start neither exists and a pair is simply made.
  if (cert.status == ReadStatus::kOk && key.status == ReadStatus::kOk) {
    std::string why;
    if (usablePair({cert.text, key.text}, result, why)) return true;
    log("The site's certificate " + result.certFile.string() + " is unusable: " + why);
  } else if (cert.status == ReadStatus::kFailed || key.status == ReadStatus::kFailed) {
    log("The site's certificate cannot be read: " +
        (cert.status == ReadStatus::kFailed ? cert.error : key.error));
  }
  // What is left of a pair that cannot serve is kept aside, never overwritten.
  for (const auto& [file, pem] :
       {std::pair{result.certFile, &cert}, std::pair{result.keyFile, &key}}) {
    // Only files that exist, whether unusable or unreadable, are moved; a failed rename stops
    // before anything new is written over them.
    if (pem->status == ReadStatus::kMissing) continue;
    const std::string aside = asideName(file);
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    if (ec) {
      error = "Cannot move " + file.string() + " aside: " + ec.message();
      return false;
    }
    log(file.string() + " moved aside to " + aside);
  }

  PemPair pair;
  // The fingerprint is taken from the new certificate before it is written, so result is complete
  // when the files are.
  if (!makeSelfSignedCertificate(localHostIdentity(), pair, error) ||
      !certificateFingerprint(pair.certificate, result.fingerprint, error)) {
    return false;
  }
  // The key first: a certificate without its key would be unusable at the next start.
  if (!replaceFileAtomically(result.keyFile, pair.privateKey, true) ||
      !replaceFileAtomically(result.certFile, pair.certificate, true)) {
    error = "Unable to write the site's certificate to " + result.certFile.string();
    return false;
  }
  log("Made a self-signed certificate for the site: " + result.certFile.string());
  return true;
}

}  // namespace zol
