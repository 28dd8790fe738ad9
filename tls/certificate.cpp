/*
 * Makes a self-signed server certificate with a fresh P-256 key and returns both as PEM text,
 * gives the SHA-256 fingerprint of a PEM certificate, and checks that a PEM private key belongs to
 * a PEM certificate. Every OpenSSL object is held in an Owned pointer whose deleter is the
 * matching OpenSSL free function, so each early return releases whatever was built so far. Each
 * failure is turned into text by failure, which appends OpenSSL's newest queued reason and then
 * empties the queue, so a later call never reports a stale reason. PEM input is read through a
 * read-only memory BIO, and passphrase prompts are refused.
 */
#include "tls/certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <memory>

namespace zol {

namespace {

// Calls the free function given as a template argument, so each OpenSSL type needs only one alias
// line below.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = Owned<X509, X509_free>;
using Bio = Owned<BIO, BIO_free_all>;
using Extension = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Names = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using Number = Owned<BIGNUM, BN_free>;

// Added to the current time for notAfter, in days: 3650 days is the ten years the certificate is
// valid.
constexpr long kValidDays = 3650;
// A common name longer than this is refused by X.509 (ub-common-name).
constexpr size_t kLongestCommonName = 64;

// The last error OpenSSL queued, after `what`; the queue is emptied.
std::string failure(const std::string& what) {
  std::string text = what;
  // Only the newest queued error is reported; a longer reason is cut to fit the 256-byte buffer.
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += " (" + std::string(reason) + ")";
  }
  // Emptied even when nothing was queued, so the next failure's reason cannot come from this one.
  ERR_clear_error();
  return text;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // A memory BIO's data is not NUL-terminated, so the text is copied by the size returned; an
  // empty BIO gives an empty string.
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

Bio readOnly(const std::string& text) {
  // The BIO reads the string's own buffer without copying it, so `text` must outlive the returned
  // BIO, as it does at each caller here.
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Refuses to ask for a passphrase: OpenSSL's default asks on the terminal.
int noPassphrase(char*, int, int, void*) {
  // A passphrase length of 0 makes an encrypted key fail to load instead of blocking on a prompt.
  return 0;
}

Certificate parseCertificate(const std::string& pem) {
  Bio bio = readOnly(pem);
  return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
}

// The machine's names as DNS entries, its addresses as IP entries.
Names alternativeNames(const HostIdentity& host) {
  Names names(GENERAL_NAMES_new());
  // Any null return from here makes the caller fail to add the subject alternative names.
  if (!names) return nullptr;
  for (const std::string& dns : host.dnsNames) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    // A DNS name that cannot be stored fails the whole list; returning drops `names`, which frees
    // the entries already pushed.
    if (!name || !text || !ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size()))) {
      GENERAL_NAME_free(name);
      ASN1_IA5STRING_free(text);
      return nullptr;
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, text);
    sk_GENERAL_NAME_push(names.get(), name);
  }
  for (const std::string& address : host.addresses) {
    // A text that is not an IPv4 or IPv6 address gives null and is skipped below.
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(address.c_str());
    GENERAL_NAME* name = ip ? GENERAL_NAME_new() : nullptr;
    if (!name) {
      ASN1_OCTET_STRING_free(ip);
      continue;  // not an address OpenSSL can write; the others still count
    }
    GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
    sk_GENERAL_NAME_push(names.get(), name);
  }
  return names;
}

bool addExtension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
  // The value text uses OpenSSL's config syntax, such as "critical,CA:FALSE"; X509_add_ext adds a
  // copy, so the owned extension is freed on return either way.
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1);
}

bool addRandomSerial(X509* certificate) {
  // 159 random bits: positive and within the 20 octets X.509 allows.
  Number serial(BN_new());
  // With 159 bits and any top bit the value is below 2^159, so its DER form never has the sign bit
  // of a 20th octet set.
  if (!serial || !BN_rand(serial.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)) return false;
  return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

}  // namespace

bool makeSelfSignedCertificate(const HostIdentity& host, PemPair& pair, std::string& error) {
  // EC key on the P-256 curve; the certificate is later signed with this same key, which makes it
  // self-signed.
  Key key(EVP_EC_gen("P-256"));
  if (!key) {
    error = failure("Cannot make an EC P-256 key");
    return false;
  }
  Certificate certificate(X509_new());
  // An empty host name becomes "localhost"; a longer name keeps its first 64 bytes, so a 70-byte
  // name loses its last 6.
  const std::string commonName =
      (host.name.empty() ? std::string("localhost") : host.name).substr(0, kLongestCommonName);
  X509_NAME* subject = certificate ? X509_get_subject_name(certificate.get()) : nullptr;
  // Steps run in order and && stops at the first failure; the issuer is set to the subject after
  // the CN is added, and the public key is set before the extensions because the subject key
  // identifier hashes it.
  bool ok = subject != nullptr && X509_set_version(certificate.get(), X509_VERSION_3) &&
            addRandomSerial(certificate.get()) &&
            X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) &&
            X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kValidDays, 0, nullptr) &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                       -1, -1, 0) &&
            X509_set_issuer_name(certificate.get(), subject) &&
            X509_set_pubkey(certificate.get(), key.get());
  if (ok) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both this certificate, the context that the "hash" subject key
    // identifier reads the public key from.
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    Names names = alternativeNames(host);
    // The names structure is encoded into the certificate; X509_add1_ext_i2d returns 1 on success,
    // anything else fails the certificate.
    ok = names && X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, names.get(), 0,
                                    X509V3_ADD_DEFAULT) == 1;
    ok = ok && addExtension(certificate.get(), context, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && addExtension(certificate.get(), context, NID_key_usage, "critical,digitalSignature");
    ok = ok && addExtension(certificate.get(), context, NID_ext_key_usage, "serverAuth");
    ok = ok && addExtension(certificate.get(), context, NID_subject_key_identifier, "hash");
  }
  // Signing comes last because any change to the certificate after it would invalidate the
  // signature.
  ok = ok && X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) {
    error = failure("Cannot make the certificate");
    return false;
  }
  Bio certificateText(BIO_new(BIO_s_mem()));
  Bio keyText(BIO_new(BIO_s_mem()));
  if (!certificateText || !keyText ||
      !PEM_write_bio_X509(certificateText.get(), certificate.get()) ||
      !PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
    error = failure("Cannot write the certificate as PEM");
    return false;
  }
  pair.certificate = bioText(certificateText.get());
  pair.privateKey = bioText(keyText.get());
  return true;
}

bool certificateFingerprint(const std::string& pem, std::string& fingerprint, std::string& error) {
  const Certificate certificate = parseCertificate(pem);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // An unparseable PEM and a failed digest give the same message.
  if (!certificate || !X509_digest(certificate.get(), EVP_sha256(), digest.data(), &size)) {
    error = failure("No PEM certificate");
    return false;
  }
  fingerprint.clear();
  for (unsigned int i = 0; i < size; ++i) {
    char pairText[4];
    // Each byte takes two upper-case hex digits, with a colon before all but the first; 32 SHA-256
    // bytes give 95 characters, and ":AB" plus its NUL fits the 4-byte buffer.
    std::snprintf(pairText, sizeof pairText, i == 0 ? "%02X" : ":%02X", digest[i]);
    fingerprint += pairText;
  }
  return true;
}

bool certificateMatchesKey(const PemPair& pair, std::string& error) {
  const Certificate certificate = parseCertificate(pair.certificate);
  if (!certificate) {
    error = failure("No PEM certificate");
    return false;
  }
  Bio bio = readOnly(pair.privateKey);
  const Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
  if (!key) {
    error = failure("No unencrypted PEM private key");
    return false;
  }
  // X509_check_private_key returns 1 only when the key is the certificate's public key's pair.
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    error = failure("The private key is not the certificate's");
    return false;
  }
  return true;
}

}  // namespace zol
