/*
 * Builds the HTTPS server's TLS context in a fixed order: protocol floor and options, then
 * certificate chain, then key, then a check that they match. It returns null with a message at the
 * first failure.
 */
#include "http/tls_context.h"

#include <openssl/ssl.h>

namespace zol {

namespace ssl = boost::asio::ssl;

std::unique_ptr<ssl::context> makeTlsContext(const std::filesystem::path& certFile,
                                             const std::filesystem::path& keyFile,
                                             std::string& error) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  // Older protocols are broken; every browser in use speaks 1.2 or 1.3.
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  // The no_* flags drop the same old protocols a second time, through Boost's option set.
  context->set_options(ssl::context::default_workarounds | ssl::context::single_dh_use |
                       ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                       ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  context->use_certificate_chain_file(certFile.string(), ec);
  if (ec) {
    error = "Cannot load the certificate " + certFile.string() + ": " + ec.message();
    return nullptr;
  }
  context->use_private_key_file(keyFile.string(), ssl::context::pem, ec);
  if (ec) {
    error = "Cannot load the key " + keyFile.string() + ": " + ec.message();
    return nullptr;
  }
  // The certificate and key load separately, so only this check catches a key that belongs to
  // another certificate.
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    error = "The key " + keyFile.string() + " does not match the certificate " + certFile.string();
    return nullptr;
  }
  return context;
}

}  // namespace zol
