/*
 * Checks a request's Host and Origin headers. hostAllowed accepts only a literal IP address,
 * localhost or this machine's name, each with an optional port. fromOwnPage requires an Origin
 * equal to the Host, or a same-origin Sec-Fetch-Site. normalAuthority makes an Origin and a Host
 * comparable by lowering the case and dropping an empty or 80 port.
 */
#include "web/request_guard.h"

#include <boost/asio/ip/host_name.hpp>
#include <cctype>

#include "web/ascii_case.h"

namespace zol {
namespace {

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

bool isAddress(int family, std::string_view text) {
  // inet_pton needs a zero-terminated copy, which the 64-byte bound keeps small. 16 bytes holds
  // the result of either family.
  if (text.empty() || text.size() > 64) return false;
  const std::string zeroTerminated(text);
  unsigned char buffer[16];
  return ::inet_pton(family, zeroTerminated.c_str(), buffer) == 1;
}

// Lower case, without a default or empty port, for comparing authorities.
std::string normalAuthority(std::string_view authority) {
  std::string out(authority);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t colon = out.rfind(':');
  // A ']' after the colon puts that colon inside an IPv6 literal: "[::1]" is kept, and "[::1]:80"
  // becomes "[::1]".
  if (colon != std::string::npos && out.find(']', colon) == std::string::npos) {
    const std::string_view port = std::string_view(out).substr(colon + 1);
    if (port.empty() || port == "80") out.erase(colon);
  }
  return out;
}

}  // namespace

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
  // An IPv6 address without brackets is refused, because the first colon splits it: "::1" leaves
  // ":1", which is no port.
  return isAddress(AF_INET, name) || asciiEqualsIgnoreCase(name, "localhost") ||
         (!machineName.empty() && asciiEqualsIgnoreCase(name, machineName));
}

bool originMatchesHost(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || !asciiStartsWithIgnoreCase(origin, kScheme)) return false;
  const std::string_view authority = origin.substr(kScheme.size());
  if (authority.find('/') != std::string_view::npos) return false;
  return normalAuthority(authority) == normalAuthority(host);
}

bool fromOwnPage(std::optional<std::string_view> origin,
                 std::optional<std::string_view> secFetchSite, std::string_view host) {
  if (origin && !originMatchesHost(*origin, host)) return false;
  if (secFetchSite && !asciiEqualsIgnoreCase(*secFetchSite, "same-origin")) return false;
  // Each header that is present must agree, and a request with neither header is refused.
  return origin || secFetchSite;
}

std::string localMachineName() {
  boost::system::error_code ec;
  std::string name = boost::asio::ip::host_name(ec);
  // Empty when the name cannot be read, and hostAllowed then skips the machine-name match.
  return ec ? std::string() : name;
}

}  // namespace zol
