// The TLS side of the HTTPS listener: TLS 1.2 and 1.3 only, with the
// certificate chain and key read from PEM files.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>
#include <string>

namespace zol {

// A server context holding `certFile` (the chain, leaf first) and `keyFile`;
// null and a message when either cannot be loaded or they do not match.
std::unique_ptr<boost::asio::ssl::context> makeTlsContext(const std::filesystem::path& certFile,
                                                          const std::filesystem::path& keyFile,
                                                          std::string& error);

}  // namespace zol
