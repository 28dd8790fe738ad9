#include "tls/certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/settings/settings_files.h"
#include "tls/host_names.h"
#include "tls/site_certificate.h"

namespace zol {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempFolder;
using test::writeText;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

Certificate parse(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Certificate certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return certificate;
}

// An address as the octets a certificate holds, in hex.
std::string octets(const ASN1_OCTET_STRING* address) {
  std::string hex;
  for (int i = 0; i < ASN1_STRING_length(address); ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[ASN1_STRING_get0_data(address)[i] >> 4];
    hex += kHex[ASN1_STRING_get0_data(address)[i] & 0xF];
  }
  return hex;
}

std::string ipName(const char* address) {
  ASN1_OCTET_STRING* parsed = a2i_IPADDRESS(address);
  const std::string name = "IP:" + (parsed ? octets(parsed) : std::string("?"));
  ASN1_OCTET_STRING_free(parsed);
  return name;
}

// The subjectAltName entries as "DNS:name" and "IP:<octets in hex>".
std::vector<std::string> alternativeNames(X509* certificate) {
  std::vector<std::string> found;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      found.push_back("DNS:" + std::string(reinterpret_cast<const char*>(
                                               ASN1_STRING_get0_data(name->d.dNSName)),
                                           ASN1_STRING_length(name->d.dNSName)));
    } else if (name->type == GEN_IPADD) {
      found.push_back("IP:" + octets(name->d.iPAddress));
    }
  }
  GENERAL_NAMES_free(names);
  return found;
}

std::vector<fs::path> asideFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".aside-") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class SiteCertificateTest : public ::testing::Test {
 protected:
  bool prepare(SiteCertificate& result, std::string& error, const std::string& certFile = "",
               const std::string& keyFile = "") {
    return prepareSiteCertificate(
        settings_, certFile, keyFile, [this](const std::string& line) { log_.push_back(line); },
        result, error);
  }
  bool logHas(const std::string& part) const {
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  }

  TempFolder folder_;
  fs::path settings_ = folder_.path() / "zol.INI";
  std::vector<std::string> log_;
};

TEST_F(SiteCertificateTest, MadeAtFirstStartForThisMachineAndKeptAfterwards) {
  SiteCertificate first;
  std::string error;
  ASSERT_TRUE(prepare(first, error)) << error;
  EXPECT_EQ(first.certFile, fs::path(settings_.string() + ".cert.pem"));
  EXPECT_EQ(first.keyFile, fs::path(settings_.string() + ".key.pem"));
  EXPECT_TRUE(logHas("Made a self-signed certificate"));
#ifndef _WIN32
  for (const fs::path& file : {first.certFile, first.keyFile}) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
#endif

  const Certificate certificate = parse(readText(first.certFile));
  ASSERT_TRUE(certificate);
  EVP_PKEY* key = X509_get0_pubkey(certificate.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[64] = {};
  ASSERT_TRUE(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr));
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_verify(certificate.get(), key), 1) << "self-signed";

  // Ten years from now, already valid.
  int days = 0, seconds = 0;
  ASSERT_TRUE(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                             X509_get0_notAfter(certificate.get())));
  EXPECT_EQ(days, 3650);
  EXPECT_LE(X509_cmp_current_time(X509_get0_notBefore(certificate.get())), 0);

  const HostIdentity host = localHostIdentity();
  char commonName[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, commonName,
                            sizeof commonName);
  EXPECT_EQ(commonName, host.name);
  const std::vector<std::string> names = alternativeNames(certificate.get());
  std::vector<std::string> expected = {"DNS:localhost", ipName("127.0.0.1"), ipName("::1")};
  if (!host.name.empty()) expected.push_back("DNS:" + host.name);
  for (const std::string& name : expected) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }

  // A server's certificate and no authority's: digital signatures for TLS servers only.
  const uint32_t flags = X509_get_extension_flags(certificate.get());
  EXPECT_TRUE(flags & EXFLAG_BCONS);
  EXPECT_FALSE(flags & EXFLAG_CA);
  EXPECT_EQ(X509_get_key_usage(certificate.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(certificate.get()), static_cast<uint32_t>(XKU_SSL_SERVER));

  PemPair pair{readText(first.certFile), readText(first.keyFile)};
  EXPECT_TRUE(certificateMatchesKey(pair, error)) << error;

  // The next start takes the same pair.
  const std::string pem = pair.certificate;
  log_.clear();
  SiteCertificate second;
  ASSERT_TRUE(prepare(second, error)) << error;
  EXPECT_EQ(second.fingerprint, first.fingerprint);
  EXPECT_EQ(readText(first.certFile), pem);
  EXPECT_TRUE(log_.empty());
}

TEST_F(SiteCertificateTest, FingerprintIsTheSha256OfTheDerForm) {
  SiteCertificate made;
  std::string error;
  ASSERT_TRUE(prepare(made, error)) << error;
  const Certificate certificate = parse(readText(made.certFile));
  unsigned char* der = nullptr;
  const int size = i2d_X509(certificate.get(), &der);
  ASSERT_GT(size, 0);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  ASSERT_TRUE(
      EVP_Digest(der, static_cast<size_t>(size), digest, &digestSize, EVP_sha256(), nullptr));
  OPENSSL_free(der);
  std::string expected;
  for (unsigned int i = 0; i < digestSize; ++i) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (i > 0) expected += ':';
    expected += kHex[digest[i] >> 4];
    expected += kHex[digest[i] & 0xF];
  }
  EXPECT_EQ(made.fingerprint, expected);
  EXPECT_EQ(made.fingerprint.size(), 32u * 3 - 1);
}

// A generated pair that cannot serve is replaced, its files kept aside.
TEST_F(SiteCertificateTest, MissingOrUnusablePairIsMadeAgainAndTheOldFilesKept) {
  const struct {
    const char* name;
    void (*damage)(const SiteCertificate& files, const fs::path& folder);
    int keptAside;
  } cases[] = {
      {"key missing", [](const SiteCertificate& f, const fs::path&) { fs::remove(f.keyFile); }, 1},
      {"certificate missing",
       [](const SiteCertificate& f, const fs::path&) { fs::remove(f.certFile); }, 1},
      {"certificate garbled",
       [](const SiteCertificate& f, const fs::path&) { writeText(f.certFile, "-----BEGIN"); }, 2},
      {"key of another pair",
       [](const SiteCertificate& f, const fs::path&) {
         PemPair other;
         std::string error;
         ASSERT_TRUE(makeSelfSignedCertificate(localHostIdentity(), other, error)) << error;
         writeText(f.keyFile, other.privateKey);
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    settings_ = folder.path() / "zol.INI";
    SiteCertificate first;
    std::string error;
    ASSERT_TRUE(prepare(first, error)) << error;
    c.damage(first, folder.path());
    log_.clear();
    SiteCertificate again;
    ASSERT_TRUE(prepare(again, error)) << error;
    EXPECT_NE(again.fingerprint, first.fingerprint);
    EXPECT_TRUE(logHas("Made a self-signed certificate"));
    EXPECT_EQ(asideFiles(folder.path()).size(), static_cast<size_t>(c.keptAside));
    EXPECT_TRUE(logHas("moved aside to"));
    PemPair pair{readText(again.certFile), readText(again.keyFile)};
    EXPECT_TRUE(certificateMatchesKey(pair, error)) << error;
  }
}

TEST_F(SiteCertificateTest, UsersOwnFilesAreUsedAsTheyAreAndNeverReplaced) {
  PemPair own;
  std::string error;
  ASSERT_TRUE(makeSelfSignedCertificate(localHostIdentity(), own, error)) << error;
  std::string ownFingerprint;
  ASSERT_TRUE(certificateFingerprint(own.certificate, ownFingerprint, error));
  writeText(folder_.path() / "site.crt", own.certificate);
  writeText(folder_.path() / "site.key", own.privateKey);
  writeText(folder_.path() / "both.pem", own.certificate + own.privateKey);

  // Relative to the settings file's folder; the key may share the certificate's file.
  for (const auto& [cert, key] : {std::pair{"site.crt", "site.key"}, std::pair{"both.pem", ""}}) {
    SiteCertificate used;
    ASSERT_TRUE(prepare(used, error, cert, key)) << error;
    EXPECT_EQ(used.fingerprint, ownFingerprint);
    EXPECT_EQ(used.certFile, folder_.path() / cert);
  }

  // Wrong or missing: refused with the reason, nothing touched, nothing made.
  const std::string wrongKey = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  writeText(folder_.path() / "bad.key", wrongKey);
  const struct {
    const char* cert;
    const char* key;
    const char* reason;
  } refused[] = {
      {"missing.crt", "site.key", "no such file"},
      {"site.crt", "bad.key", "private key"},
      {"site.key", "site.key", "No PEM certificate"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.cert + std::string(" ") + r.key);
    SiteCertificate used;
    error.clear();
    EXPECT_FALSE(prepare(used, error, r.cert, r.key));
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  }
  EXPECT_EQ(readText(folder_.path() / "bad.key"), wrongKey);
  EXPECT_FALSE(fs::exists(settings_.string() + ".cert.pem"));
  EXPECT_TRUE(asideFiles(folder_.path()).empty());
}

}  // namespace
}  // namespace zol
