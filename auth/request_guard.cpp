/*
 * Parses and compares Host and Origin header values as plain text, without name lookup. Host must
 * be a literal address, "localhost" or this machine's name. Origin must name the same server: over
 * http the whole authority is compared after lower-casing and dropping port 80, over https only
 * the host name plus the configured HTTPS port.
 */
#include "auth/request_guard.h"

#include <boost/asio/ip/host_name.hpp>
#include <cctype>
#include <string>
#include <utility>

#include "base/ascii_case.h"

namespace zol {
namespace {

// Empty text passes as 0. More than five digits, a non-digit, or a value such as 65536 fails.
bool isPort(std::string_view text) {
  // RFC 7230 allows an empty port after the colon.
  if (text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// 16 bytes hold an IPv6 address; the copy supplies the terminator inet_pton needs, and the 64-byte
// cap bounds it.
bool isAddress(int family, std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  const std::string zeroTerminated(text);
  unsigned char buffer[16];
  return ::inet_pton(family, zeroTerminated.c_str(), buffer) == 1;
}

// Lower case, without a default or empty port, for comparing authorities.
std::string normalAuthority(std::string_view authority) {
  // "A:80" and "a:" become "a", while "a:8080" stays. A last colon followed by ']' lies inside an
  // IPv6 address and is kept.
  std::string out(authority);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t colon = out.rfind(':');
  if (colon != std::string::npos && out.find(']', colon) == std::string::npos) {
    const std::string_view port = std::string_view(out).substr(colon + 1);
    if (port.empty() || port == "80") out.erase(colon);
  }
  return out;
}

// The host of an authority ("a:80", "[::1]:8080") in lower case, and its
// port text, empty when it has none.
std::pair<std::string, std::string_view> splitAuthority(std::string_view authority) {
  // "[::1]:8080" gives "[::1]" and "8080"; "[::1]" gives "[::1]" and an empty port.
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) != std::string_view::npos) {
    colon = std::string_view::npos;  // a colon inside an IPv6 address
  }
  std::string name(authority.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return {std::move(name),
          colon == std::string_view::npos ? std::string_view{} : authority.substr(colon + 1)};
}

}  // namespace

// Bracketed hosts must hold a valid IPv6 address. Otherwise the first colon starts the port, so an
// unbracketed IPv6 address such as "::1" fails as a bad port.
bool hostAllowed(std::string_view host, std::string_view machineName) {
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return false;
    return isAddress(AF_INET6, name.substr(1, close - 1));
  }
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    if (!isPort(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  if (name.empty()) return false;
  return isAddress(AF_INET, name) || asciiEqualsIgnoreCase(name, "localhost") ||
         (!machineName.empty() && asciiEqualsIgnoreCase(name, machineName));
}

// An Origin of "null" or any other scheme fails the prefix test.
bool originMatchesHost(std::string_view origin, std::string_view host, uint16_t httpsPort) {
  constexpr std::string_view kHttp = "http://", kHttps = "https://";
  const bool secure = asciiStartsWithIgnoreCase(origin, kHttps);
  if (!secure && !asciiStartsWithIgnoreCase(origin, kHttp)) return false;
  const std::string_view authority = origin.substr(secure ? kHttps.size() : kHttp.size());
  // Any path, even a lone "/", means the value is not a bare origin.
  if (authority.empty() || authority.find('/') != std::string_view::npos) return false;
  if (!secure) return normalAuthority(authority) == normalAuthority(host);
  if (httpsPort == 0) return false;
  const auto [originName, originPort] = splitAuthority(authority);
  const std::string port = originPort.empty() ? "443" : std::string(originPort);
  return port == std::to_string(httpsPort) && originName == splitAuthority(host).first;
}

// Each header that is present must agree; the last line then requires at least one of them.
bool fromOwnPage(std::optional<std::string_view> origin,
                 std::optional<std::string_view> secFetchSite, std::string_view host,
                 uint16_t httpsPort) {
  if (origin && !originMatchesHost(*origin, host, httpsPort)) return false;
  if (secFetchSite && !asciiEqualsIgnoreCase(*secFetchSite, "same-origin")) return false;
  return origin || secFetchSite;
}

// The error code overload reports failure without throwing.
std::string localMachineName() {
  boost::system::error_code ec;
  std::string name = boost::asio::ip::host_name(ec);
  return ec ? std::string() : name;
}

}  // namespace zol
