// The site's own TLS certificate: a self-signed one made for this machine
// (EC P-256, SHA-256, ten years, its names and addresses), and the SHA-256
// fingerprint by which a user checks a browser's warning against a value
// that did not come over the same connection.
#pragma once

#include <filesystem>
#include <string>

#include "tls/host_names.h"

namespace zol {

struct PemPair {
  std::string certificate;  // PEM "CERTIFICATE"
  std::string privateKey;   // PEM "PRIVATE KEY" (PKCS #8, unencrypted)
};

// False with `error` (OpenSSL's reason) when OpenSSL fails.
bool makeSelfSignedCertificate(const HostIdentity& host, PemPair& pair, std::string& error);

// The SHA-256 of the certificate's DER form as upper-case hex pairs joined
// by colons, as browsers show it. False with `error` when `pem` holds no
// certificate.
bool certificateFingerprint(const std::string& pem, std::string& fingerprint, std::string& error);

// Both parse and the key is the certificate's; false with `error` saying
// which is wrong otherwise.
bool certificateMatchesKey(const PemPair& pair, std::string& error);

}  // namespace zol
